#pragma once

// A long plug-in call's way to learn that its caller no longer wants it: the
// call asks stopRequested() between steps (a volume build, between slices)
// and ends early when it answers true. A default-made token never stops.
// The channel side names a build by an id; BuildStops keeps one flag per
// id, set by a later call, read from the build's worker threads.

#include <QHash>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace dcmtk_plugin {

class StopToken {
public:
    StopToken() = default;
    // Asked once per step, from any of the call's threads.
    explicit StopToken(std::function<bool()> asked) : m_asked(std::move(asked)) {}
    bool stopRequested() const { return m_asked && m_asked(); }

private:
    std::function<bool()> m_asked;
};

class BuildStops {
public:
    static BuildStops &instance();

    // The token of the build with this id; a stop that came first still counts.
    StopToken open(qint64 id);
    void stop(qint64 id);
    // The build ended: its flag goes.
    void close(qint64 id);

private:
    std::mutex m_mutex;
    QHash<qint64, std::shared_ptr<std::atomic<bool>>> m_flags;
};

}  // namespace dcmtk_plugin
