// Timing of the PACS browser's patient list with 20,000 rows: the filter and
// each sort over the rows' places (as a rebuild does when one of them
// changed), the first paint of the page at 1280 logical pixels once the
// answer is in (the rebuild, then the window's paint), when the rows show
// after it, and a rebuild of that list. Then what the UI thread does when an
// answer of the same size arrives for the list open, and when the badge scan
// answers for 5,000 local files, each with the window's paint after it.
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_gallery_lists [rows]

#include "bench_timing.h"
#include "pages/gallery/kit/gallery_lists.h"
#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/kit/level_view.h"
#include "pages/gallery/local/local_files_view.h"
#include "pages/gallery/local_files_logic.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server_manager.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/settings_pages_env.h"
#include "support/pacs_browser_probe.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
QList<QVariantMap> makePatients(int count)
{
    static const char *family[] = {"Doe", "Roe", "Smith", "Okafor", "Nguyen", "Garcia", "Muller", "Rossi"};
    static const char *given[] = {"Jane", "Rick", "Ann", "Chidi", "Linh", "Ana", "Hans", "Lia"};
    QRandomGenerator random(42);
    QList<QVariantMap> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        rows.append({{QStringLiteral("patientId"), QStringLiteral("ID%1").arg(random.bounded(1000000), 7, 10, QLatin1Char('0'))},
                     {QStringLiteral("patientName"), QStringLiteral("%1^%2^^").arg(QLatin1String(family[random.bounded(8)]),
                                                                                  QLatin1String(given[random.bounded(8)]))},
                     {QStringLiteral("patientSex"), random.bounded(2) ? QStringLiteral("F") : QStringLiteral("M")},
                     {QStringLiteral("patientBirthDate"), QStringLiteral("19%1%2%3")
                                                              .arg(random.bounded(30, 99))
                                                              .arg(random.bounded(1, 13), 2, 10, QLatin1Char('0'))
                                                              .arg(random.bounded(1, 29), 2, 10, QLatin1Char('0'))},
                     {QStringLiteral("numberOfPatientRelatedStudies"), QString::number(random.bounded(1, 9))}});
    }
    return rows;
}

// Median milliseconds of the runs.
double median(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
}  // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : bench::sized(20000, 20);
    const int runs = bench::sized(9, 1);
    const int repaints = bench::sized(5, 1);
    const QList<QVariantMap> answer = makePatients(count);
    std::printf("patients: %d rows\n", count);
    // The rows are typed once, where the plug-in's answer arrives.
    QList<PatientRow> patients;
    const double typing = median(runs, [&] { patients = PacsRows::patients(answer); });
    std::printf("typed rows from the answer: %.2f ms\n", typing);

    const GalleryLists::Order all = GalleryLists::allOf(patients);
    int kept = 0;
    for (const char *filter : {"", "doe", "id12", "zzz"}) {
        const double ms = median(runs, [&] {
            kept = int(GalleryLists::filterPatients(patients, all, QString::fromLatin1(filter)).size());
        });
        std::printf("filter \"%s\": %.2f ms (%d kept)\n", filter, ms, kept);
    }
    for (const char *key : {"name", "birthDate", "id"}) {
        const double ms = median(runs, [&] { GalleryLists::patientOrder(patients, QString::fromLatin1(key), true); });
        std::printf("sort by %s: %.2f ms\n", key, ms);
    }
    const double both = median(runs, [&] {
        GalleryLists::filterPatients(patients, GalleryLists::patientOrder(patients, QStringLiteral("name"), true),
                                     QStringLiteral("a"));
    });
    std::printf("sort by name + filter \"a\": %.2f ms\n", both);

    SettingsPagesEnv env;
    FakeChannelHandler fake;
    fake.replyWith(QStringLiteral("clearTlsConfig"), true);
    fake.replyWith(QStringLiteral("queryPatients"), QVariantList());
    syncWait(PacsServerManager::instance().load());
    PacsServer server;
    server.id = QStringLiteral("bench");
    server.httpPort = 1;  // no REST
    syncWait(PacsServerManager::instance().addServer(server));
    env.window()->resize(1280, 900);
    auto *page = qobject_cast<GalleryPageWidget *>(
        env.push(QStringLiteral("Gallery"), {{QStringLiteral("source"), QStringLiteral("pacs")},
                                             {QStringLiteral("serverId"), QStringLiteral("bench")}}));
    PacsBrowser *pacs = page->state()->pacs();
    const auto emptyAnswer = [&] {
        return fake.callCount(QStringLiteral("queryPatients")) == 1 && !probe(pacs)._isLoading;
    };
    if (!QTest::qWaitFor(emptyAnswer, 5000)) {
        std::printf("the empty first answer never came\n");
        return 1;
    }
    // The list shown (bodies replaced go later, with the event loop).
    auto rowList = [&]() -> LevelView * {
        for (LevelView *rows : page->findChildren<LevelView *>(QStringLiteral("patientRows")))
            if (rows->isVisible()) return rows;
        return nullptr;
    };
    // Whether the list shows a row: a pixel down the middle of its viewport
    // unlike the viewport's corner, which no card covers.
    auto rowsPainted = [&] {
        const QImage shot = rowList()->viewport()->grab().toImage();
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixel(shot.width() / 2, y) != shot.pixel(0, 0)) return true;
        return false;
    };
    // The window is painted as grab() paints it, into a window-sized pixmap
    // kept across the runs, as a shown window paints into its backing store.
    // grab() makes a new pixmap each time, whose fresh memory the kernel maps
    // a page at a time; that is shown on a line of its own.
    const qreal ratio = env.window()->devicePixelRatioF();
    QPixmap frame(env.window()->size() * ratio);
    frame.setDevicePixelRatio(ratio);
    // Opaque, as grab() makes it for an opaque window; its memory mapped now,
    // not in the first paint.
    frame.fill(Qt::black);
    auto paintWindow = [&] {
        env.window()->render(&frame, QPoint(), QRegion(),
                             QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    };
    // What the event loop does between frames, outside the timings: the
    // bodies replaced are deleted, and their memory is there to be used again.
    auto settle = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); };
    struct Paint {
        double rebuild = 0;
        double paint = 0;
    };
    auto paintOnce = [&](const QList<PatientRow> &rows) {
        settle();
        Paint p;
        QElapsedTimer timer;
        timer.start();
        pacs->setState([&] { probe(pacs)._patients = rows; });
        p.rebuild = timer.nsecsElapsed() / 1e6;
        paintWindow();
        p.paint = timer.nsecsElapsed() / 1e6 - p.rebuild;
        return p;
    };
    // The first paint of the answer: rows typed afresh, nothing measured yet.
    const Paint first = paintOnce(PacsRows::patients(answer));
    const int built = int(rowList()->findChildren<QWidget *>().size());
    std::printf("first paint of the list at 1280 px: %.2f ms (rebuild %.2f ms, paint %.2f ms; %d widgets in the list; "
                "rows painted: %s)\n",
                first.rebuild + first.paint, first.rebuild, first.paint, built, rowsPainted() ? "yes" : "no");
    {
        QElapsedTimer timer;
        timer.start();
        env.window()->grab();
        std::printf("grab() of the window after it, into a new pixmap: %.2f ms\n", timer.nsecsElapsed() / 1e6);
    }
    // What the idle batches do after it: every row measured and placed.
    {
        QElapsedTimer timer;
        timer.start();
        rowList()->layOutAll();
        std::printf("layout of all rows after the first paint: %.2f ms\n", timer.nsecsElapsed() / 1e6);
    }
    pacs->setState([&] { probe(pacs)._patients.clear(); });
    // The same answer again (a refresh): rows typed afresh, their labels'
    // widths known.
    std::vector<double> cold;
    for (int i = 0; i < repaints; ++i) {
        const QList<PatientRow> fresh = PacsRows::patients(answer);
        const Paint p = paintOnce(fresh);
        cold.push_back(p.rebuild + p.paint);
        pacs->setState([&] { probe(pacs)._patients.clear(); });
    }
    std::sort(cold.begin(), cold.end());
    std::printf("paint of the same answer again: %.2f ms\n", cold[cold.size() / 2]);
    // A rebuild of the same answer (a tap, a sort chip): the rows' heights
    // are known.
    pacs->setState([&] { probe(pacs)._patients = patients; });
    paintWindow();
    std::vector<double> rebuilds;
    for (int i = 0; i < repaints; ++i) {
        settle();
        QElapsedTimer timer;
        timer.start();
        pacs->setState([] {});
        paintWindow();
        rebuilds.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(rebuilds.begin(), rebuilds.end());
    std::printf("rebuild of the shown list at 1280 px: %.2f ms\n", rebuilds[rebuilds.size() / 2]);
    // When the rows are on screen after an answer, the event loop running:
    // what is waited for, the idle batches included.
    {
        pacs->setState([&] { probe(pacs)._patients.clear(); });
        settle();
        const QList<PatientRow> fresh = PacsRows::patients(answer);
        QElapsedTimer timer;
        timer.start();
        pacs->setState([&] { probe(pacs)._patients = fresh; });
        paintWindow();
        while (!rowsPainted() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::printf("rows painted after the answer, the event loop running: %.2f ms\n", timer.nsecsElapsed() / 1e6);
    }
    // A new answer for the list open (a refresh, a deletion's re-query): the
    // rows typed afresh replace those shown.
    {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            settle();
            const QList<PatientRow> fresh = PacsRows::patients(answer);
            QElapsedTimer timer;
            timer.start();
            pacs->setState([&] { probe(pacs)._patients = fresh; });
            paintWindow();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        std::printf("an answer of %d patients for the open list, with the paint: %.2f ms\n", count,
                    times[times.size() / 2]);
    }
    env.router()->pop();
    settle();
    // The local files: 5,000 of them listed, then the badge scan's answer
    // (every tenth file annotated in the store, every twentieth referred to
    // by a presentation state).
    constexpr int localCount = 5000;
    const QString folder = LocalFilesLogic::downloadsFolder();
    QDir().mkpath(folder);
    QStringList localPaths;
    for (int i = 0; i < localCount; ++i) {
        const QString path = folder + QStringLiteral("/f%1.dcm").arg(i, 5, 10, QLatin1Char('0'));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        localPaths << path;
    }
    fake.replyWith(QStringLiteral("getDicomTag"), QString());
    auto *localPage = qobject_cast<GalleryPageWidget *>(env.push(QStringLiteral("Gallery")));
    GalleryPageWidgetState *state = localPage->state();
    LocalFilesView *local = state->local();
    if (!QTest::qWaitFor([&] { return state->_model->localFiles.size() == localCount && !state->_model->isLoading; },
                         20000)) {
        std::printf("the local listing never came\n");
        return 1;
    }
    QTest::qWait(200);
    paintWindow();
    {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            QSet<QString> annotated, referred;
            for (int f = i; f < localCount; f += 10) annotated.insert(localPaths.at(f));
            for (int f = i; f < localCount; f += 20) referred.insert(localPaths.at(f));
            settle();
            QElapsedTimer timer;
            timer.start();
            state->setState([&] {
                local->_locallyAnnotatedFiles.unite(annotated);
                local->_gspsAnnotatedFiles.unite(referred);
            });
            paintWindow();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        std::printf("a badge scan answering for %d local files, with the paint: %.2f ms\n", localCount,
                    times[times.size() / 2]);
    }
    return 0;
}
