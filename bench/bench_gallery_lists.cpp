// Timing of the PACS browser's patient list with 20,000 rows: the filter and
// each sort on a copy (as every rebuild does), the first paint of the list at
// 1280 logical pixels once the answer is in, and a rebuild of that list.
// Run: QT_QPA_PLATFORM=offscreen build/bin/bench_gallery_lists [rows]

#include "pages/gallery/kit/gallery_lists.h"
#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/kit/level_view.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/pacs_server_manager.h"
#include "support/fake_channel_handler.h"
#include "support/settings_pages_env.h"
#include "support/pacs_browser_probe.h"

#include <QApplication>
#include <QElapsedTimer>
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
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const QList<QVariantMap> answer = makePatients(count);
    std::printf("patients: %d rows\n", count);
    // The rows are typed once, where the plug-in's answer arrives.
    QList<PatientRow> patients;
    const double typing = median(9, [&] { patients = PacsRows::patients(answer); });
    std::printf("typed rows from the answer: %.2f ms\n", typing);

    int kept = 0;
    for (const char *filter : {"", "doe", "id12", "zzz"}) {
        const double ms = median(9, [&] {
            kept = int(GalleryLists::filterPatients(patients, QString::fromLatin1(filter)).size());
        });
        std::printf("filter \"%s\": %.2f ms (%d kept)\n", filter, ms, kept);
    }
    for (const char *key : {"name", "birthDate", "id"}) {
        const double ms = median(9, [&] { GalleryLists::sortPatients(patients, QString::fromLatin1(key), true); });
        std::printf("sort by %s: %.2f ms\n", key, ms);
    }
    const double both = median(9, [&] {
        GalleryLists::sortPatients(GalleryLists::filterPatients(patients, QStringLiteral("a")), QStringLiteral("name"), true);
    });
    std::printf("filter \"a\" + sort by name: %.2f ms\n", both);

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
    QTest::qWaitFor([&] { return fake.callCount(QStringLiteral("queryPatients")) == 1 && !probe(pacs)._isLoading; }, 5000);
    int built = 0;
    auto paintOnce = [&](const QList<PatientRow> &rows) {
        QElapsedTimer timer;
        timer.start();
        pacs->setState([&] { probe(pacs)._patients = rows; });
        env.window()->grab();  // lays out and paints the window
        const double ms = timer.nsecsElapsed() / 1e6;
        built = int(page->findChild<LevelView *>(QStringLiteral("patientRows"))->findChildren<QWidget *>().size());
        return ms;
    };
    // The first paint of the answer: rows typed afresh, nothing measured yet.
    const double first = paintOnce(PacsRows::patients(answer));
    std::printf("first paint of the list at 1280 px: %.2f ms (%d widgets in the list)\n", first, built);
    // What the idle batches do after it: every row measured and placed.
    {
        QElapsedTimer timer;
        timer.start();
        page->findChild<LevelView *>(QStringLiteral("patientRows"))->layOutAll();
        std::printf("layout of all rows after the first paint: %.2f ms\n", timer.nsecsElapsed() / 1e6);
    }
    pacs->setState([&] { probe(pacs)._patients.clear(); });
    // The same answer again (a refresh): rows typed afresh, their labels'
    // widths known.
    std::vector<double> cold;
    for (int i = 0; i < 5; ++i) {
        const QList<PatientRow> fresh = PacsRows::patients(answer);
        cold.push_back(paintOnce(fresh));
        pacs->setState([&] { probe(pacs)._patients.clear(); });
    }
    std::sort(cold.begin(), cold.end());
    std::printf("paint of the same answer again: %.2f ms\n", cold[cold.size() / 2]);
    // A rebuild of the same answer (a tap, a sort chip): the rows' heights
    // are known.
    pacs->setState([&] { probe(pacs)._patients = patients; });
    env.window()->grab();
    const double again = median(5, [&] {
        pacs->setState([] {});
        env.window()->grab();
    });
    std::printf("rebuild of the shown list at 1280 px: %.2f ms\n", again);
    return 0;
}
