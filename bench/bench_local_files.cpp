// The local-files page on a full "DICOM Downloads": the time until the list
// of 2,000 images (100 folders of 20) and 50 presentation states stands, the
// time of the badge scan that follows (through the real plug-in, the 50
// states read, 200 images annotated in the store), the same scan as the
// page runs it (its first badges, all of them, and the longest the UI
// thread went unserved), and the first paint of the page's list of them in
// a 1280 x 800 window. Each page run also names what held the UI thread in
// its longest stall: the events it dispatched then (those over 1 ms, with
// their receivers), and how much of the stall the thread ran at all.
// VELMORA_BENCH_SHOTS=<folder> adds a run first, not counted, that saves
// the window as the first badges show and once all do.
//
//   cmake --build build --target benchmarks && QT_QPA_PLATFORM=offscreen build/bin/bench_local_files [files]

#include "bench_timing.h"
#include "models/annotation_data.h"
#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/local/local_file_list.h"
#include "pages/gallery/local/local_file_model.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "shell/nav/router.h"
#include "support/net_fixtures.h"
#include "support/settings_pages_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Every event the UI thread dispatches, timed while recording: those over
// 1 ms are kept with their depth (0: straight from the event loop), their
// receiver and the thread's CPU time, so that a stall reads as one long
// event, many short ones, or a thread that did not run.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Event {
        double start = 0, wall = 0, cpu = 0;
        int depth = 0;
        QByteArray what;
    };
    QElapsedTimer *clock = nullptr;
    const QObject *ignored = nullptr;
    std::vector<Event> events;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!clock || receiver == ignored) return QApplication::notify(receiver, event);
        const double start = double(clock->nsecsElapsed()) / 1e6, cpu = threadCpuMs();
        const int type = event->type();
        // The receiver may go while its event is handled: named before.
        QByteArray what = receiver->metaObject()->className();
        if (!receiver->objectName().isEmpty()) what += " \"" + receiver->objectName().toUtf8() + '"';
        ++m_depth;
        const bool done = QApplication::notify(receiver, event);
        --m_depth;
        const double wall = double(clock->nsecsElapsed()) / 1e6 - start;
        if (wall > 1.0)
            events.push_back({start, wall, threadCpuMs() - cpu, m_depth, what + " event " + QByteArray::number(type)});
        return done;
    }

private:
    int m_depth = 0;
};
}  // namespace

int main(int argc, char *argv[])
{
    TimedApplication app(argc, argv);
    const int count = argc > 1 ? qMax(20, atoi(argv[1])) : bench::sized(2000, 20);
    const int states = bench::sized(50, 2);
    const int annotated = bench::sized(200, 4);
    dcmtk_plugin::registerPlugin();
    SettingsPagesEnv env;
    const QString folder = LocalFilesLogic::downloadsFolder();

    QElapsedTimer setup;
    setup.start();
    QDir().mkpath(folder);
    const QString study = net_fixtures::newUid();
    QString series;
    QList<QString> sops;
    for (int i = 0; i < count; ++i) {
        const QString dir = folder + QStringLiteral("/series_%1").arg(i / 20, 3, 10, QLatin1Char('0'));
        QDir().mkpath(dir);
        if (i % 20 == 0) series = net_fixtures::newUid();
        net_fixtures::Instance one;
        one.studyInstanceUID = study;
        one.seriesInstanceUID = series;
        one.sopInstanceUID = net_fixtures::newUid();
        sops << one.sopInstanceUID;
        const QString written = net_fixtures::writeInstance(dir, one);
        if (written.isEmpty()) {
            std::fprintf(stderr, "could not write file %d\n", i);
            return 1;
        }
    }
    const QStringList written = LocalFilesLogic::listFiles(folder).files;
    for (int i = 0; i < states && i < written.size(); ++i) {
        const QString out = QFileInfo(written.at(i)).absolutePath() + QStringLiteral("/_gsps_%1.dcm").arg(i);
        const QVariantMap made = syncWait(DcmtkBridge::instance().createGsps(
            written.at(i), QStringLiteral("[{\"tool\":1,\"color\":\"#fff44336\",\"strokeWidth\":2,\"fontSize\":16,"
                                          "\"points\":[[1,1],[9,9]]}]"),
            out));
        if (!QFile::exists(out)) {
            std::fprintf(stderr, "createGsps failed: %s\n", qPrintable(made.value(QStringLiteral("error")).toString()));
            return 1;
        }
    }
    for (int i = 0; i < annotated && i < sops.size(); ++i) {
        AnnotationData mark;
        mark.sopInstanceUid = sops.at(i);
        mark.points = {QPointF(1, 1), QPointF(2, 2)};
        syncWait(AnnotationStorageService::instance().saveAnnotations(sops.at(i), {mark}));
    }
    std::printf("setup: %d files in %.1f s\n", count, double(setup.elapsed()) / 1000.0);

    QElapsedTimer t;
    t.start();
    const LocalFilesLogic::Listing listing = syncWait(LocalFilesLogic::listFilesInBackground(folder));
    const double toList = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    const LocalFilesLogic::BadgeScan scan = syncWait(LocalFilesLogic::scanBadges(listing.files));
    const double toBadges = double(t.nsecsElapsed()) / 1e6;

    std::printf("listed %lld files in %.1f ms\n", qlonglong(listing.files.size()), toList);
    std::printf("badges: %lld presentation states, %lld with GSPS, %lld locally annotated in %.1f ms"
                " (%.2f ms a file)\n",
                qlonglong(scan.gspsFiles().size()), qlonglong(scan.gspsAnnotatedFiles().size()),
                qlonglong(scan.locallyAnnotatedFiles().size()), toBadges, toBadges / qMax<qsizetype>(1, listing.files.size()));

    // The page lists and marks the files itself, as its user meets it:
    // the time until its rows stand, until the first badges show and until
    // all of them do, and the longest the UI thread went unserved meanwhile
    // (a 1 ms timer's longest gap).
    env.window()->resize(1280, 800);
    GalleryPageWidget *page = nullptr;
    std::vector<double> firsts, alls, stalls, eventCpus;
    const QString shots = qEnvironmentVariable("VELMORA_BENCH_SHOTS");
    const auto shoot = [&](const QString &name) {
        QDir().mkpath(shots);
        // The window as its widgets paint it now: a grab of the screen could
        // still show the frame before.
        const QPixmap shot = env.window()->grab();
        shot.save(shots + QLatin1Char('/') + name);
    };
    for (int run = shots.isEmpty() ? 0 : -1; run < bench::sized(3, 1); ++run) {
        QElapsedTimer clock;
        clock.start();
        double listed = -1, first = -1, lastTick = 0, stall = 0, lastCpu = threadCpuMs();
        double stallAt = 0, stallCpu = 0;
        std::function<void()> check;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const double now = double(clock.nsecsElapsed()) / 1e6, cpu = threadCpuMs();
            if (listed >= 0 && now - lastTick > stall) {
                stall = now - lastTick;
                stallAt = lastTick;
                stallCpu = cpu - lastCpu;
            }
            lastTick = now;
            lastCpu = cpu;
            if (check) check();
        });
        app.events.clear();
        app.clock = &clock;
        app.ignored = &ticker;
        ticker.start();
        page = qobject_cast<GalleryPageWidget *>(env.push(QStringLiteral("Gallery")));
        LocalFileList *list = page ? page->findChild<LocalFileList *>() : nullptr;
        if (!list) {
            std::fprintf(stderr, "the page shows no list of local files\n");
            return 1;
        }
        // A badge or a hidden presentation state reaches the rows through
        // these signals once the rows stand.
        auto marked = [&] {
            if (listed >= 0 && first < 0) first = double(clock.nsecsElapsed()) / 1e6;
        };
        QObject::connect(list->fileModel(), &QAbstractItemModel::dataChanged, marked);
        QObject::connect(list->fileModel(), &QAbstractItemModel::rowsRemoved, marked);
        QObject::connect(list->fileModel(), &QAbstractItemModel::modelReset, [&] {
            if (listed < 0 && list->fileModel()->rowCount() > 0) listed = double(clock.nsecsElapsed()) / 1e6;
        });
        LocalFilesView *view = page->state()->local();
        const auto allMarked = [&] {
            return view->_gspsFiles.size() == scan.gspsFiles().size() &&
                   view->_locallyAnnotatedFiles.size() == scan.locallyAnnotatedFiles().size() &&
                   view->_gspsAnnotatedFiles.size() == scan.gspsAnnotatedFiles().size();
        };
        // A small folder can be listed, and even marked, while the page is
        // pushed, before the signals above are connected.
        if (listed < 0 && list->fileModel()->rowCount() > 0) {
            listed = double(clock.nsecsElapsed()) / 1e6;
            if (allMarked()) first = listed;
        }
        bool shotFirst = false;
        const auto done = [&] {
            if (run < 0 && first >= 0 && !shotFirst) {
                shotFirst = true;
                shoot(QStringLiteral("local_files_first_badges.png"));
            }
            return allMarked();
        };
        // The event loop waits as the application's does, asleep between
        // events (a spin would keep the UI thread busy, and the scheduler
        // would treat it as a busy thread); the ticker looks each 1 ms.
        QEventLoop wait;
        check = [&] {
            if (done()) wait.quit();
        };
        QTimer::singleShot(600000, &wait, &QEventLoop::quit);
        if (!done()) wait.exec();
        check = nullptr;
        if (!done()) {
            std::fprintf(stderr, "the page did not list and mark the files\n");
            return 1;
        }
        const double all = double(clock.nsecsElapsed()) / 1e6;
        ticker.stop();
        app.clock = nullptr;
        if (listed < 0 || first < 0) {
            std::fprintf(stderr, "the page's rows did not signal their badges (rows at %.1f ms, badges at %.1f ms)\n",
                         listed, first);
            return 1;
        }
        if (run < 0) {
            QTest::qWait(100);
            shoot(QStringLiteral("local_files_all_badges.png"));
            std::printf("shots run (not counted): rows stand at %.1f ms; first badges %.1f ms after; saved in %s\n",
                        listed, first - listed, qPrintable(shots));
            continue;
        }
        // The UI thread's own work, whatever else the machine runs: its
        // longest event after the rows stood, by the CPU time it took.
        double longestCpu = 0;
        for (const TimedApplication::Event &e : app.events)
            if (e.depth == 0 && e.start >= listed) longestCpu = std::max(longestCpu, e.cpu);
        std::printf("page run %d: rows stand at %.1f ms; badges: first %.1f ms, all %.1f ms after; longest UI stall %.1f ms;"
                    " longest UI event %.1f ms of CPU\n",
                    run + 1, listed, first - listed, all - listed, stall, longestCpu);
        std::printf("  the stall at %.1f ms: the UI thread ran %.1f ms of it\n", stallAt, stallCpu);
        std::sort(app.events.begin(), app.events.end(),
                  [](const auto &a, const auto &b) { return a.start < b.start || (a.start == b.start && a.depth < b.depth); });
        for (const TimedApplication::Event &e : app.events) {
            if (e.start + e.wall < stallAt || e.start > stallAt + stall) continue;
            std::printf("    %*s%.1f ms (cpu %.1f) at %.1f: %s\n", 2 * e.depth, "", e.wall, e.cpu, e.start,
                        e.what.constData());
        }
        firsts.push_back(first - listed);
        alls.push_back(all - listed);
        stalls.push_back(stall);
        eventCpus.push_back(longestCpu);
    }
    std::printf("page badge scan of %lld files (median of %zu): first badges %.1f ms, all badges %.1f ms,"
                " longest UI stall %.1f ms, longest UI event %.1f ms of CPU\n",
                qlonglong(listing.files.size()), firsts.size(), bench::figures(firsts).median,
                bench::figures(alls).median, bench::figures(stalls).median, bench::figures(eventCpus).median);

    QTest::qWait(200);
    std::vector<double> paints;
    for (int run = 0; run < bench::sized(9, 1); ++run) {
        t.restart();
        page->state()->refresh();
        env.window()->repaint();
        paints.push_back(double(t.nsecsElapsed()) / 1e6);
        QTest::qWait(100);  // the old body goes, the rest of the rows are laid out
    }
    std::sort(paints.begin(), paints.end());
    std::printf("first paint of the list of %lld rows: %.1f ms (median of %zu)\n",
                qlonglong(listing.files.size() - scan.gspsFiles().size()), paints[paints.size() / 2], paints.size());

    // One row, as the list measures and paints it: the delegate's size and
    // its picture of each of the first rows, on a row-sized image.
    if (LocalFileList *list = page->findChild<LocalFileList *>()) {
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.widget = list;
        option.rect = QRect(0, 0, list->viewport()->width(), 0);
        const int rows = std::min(200, list->fileModel()->rowCount());
        std::vector<double> measures, rowPaints;
        QImage canvas(list->viewport()->width(), 120, QImage::Format_ARGB32_Premultiplied);
        for (int row = 0; row < rows; ++row) {
            const QModelIndex index = list->fileModel()->index(row);
            QElapsedTimer one;
            one.start();
            const QSize size = list->itemDelegate()->sizeHint(option, index);
            measures.push_back(double(one.nsecsElapsed()) / 1e3);
            QStyleOptionViewItem paintOption = option;
            paintOption.rect = QRect(QPoint(0, 0), size);
            QPainter painter(&canvas);
            one.restart();
            list->itemDelegate()->paint(&painter, paintOption, index);
            rowPaints.push_back(double(one.nsecsElapsed()) / 1e3);
        }
        std::printf("a row of the list: measured in %.1f us, painted in %.1f us (medians of %d rows)\n",
                    bench::figures(measures).median, bench::figures(rowPaints).median, rows);
    }
    return 0;
}
