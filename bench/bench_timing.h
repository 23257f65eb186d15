#pragma once

// Timing helpers shared by the benchmarks: figures of a set of samples in
// milliseconds, one printed line per figure set, an event-loop wait, and the
// smoke mode.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace bench {

// VELMORA_BENCH_SMOKE=1: every part of a benchmark runs once on its smallest
// case, so that the bench_smoke test sees it still runs and prints its
// figures. Those figures measure nothing. Child processes inherit it.
inline bool smoke()
{
    static const bool on = qEnvironmentVariableIntValue("VELMORA_BENCH_SMOKE") != 0;
    return on;
}

// A size or a count of runs: the benchmark's own, or the smoke mode's.
inline int sized(int normal, int smallest)
{
    return smoke() ? smallest : normal;
}

struct Figures {
    double median = 0;
    double p95 = 0;
};

inline Figures figures(std::vector<double> ms)
{
    if (ms.empty()) return {};
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))]};
}

inline void report(const char *what, const std::vector<double> &ms)
{
    if (ms.empty()) {
        std::printf("%-60s no samples\n", what);
        return;
    }
    const Figures f = figures(ms);
    std::printf("%-60s n=%4zu  median %8.3f ms  p95 %8.3f ms\n", what, ms.size(), f.median, f.p95);
}

// Runs the event loop until done() holds; false after timeoutMs.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// count runs of work, each timed on its own.
inline std::vector<double> timed(int count, const std::function<void()> &work)
{
    std::vector<double> ms;
    ms.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return ms;
}

}  // namespace bench
