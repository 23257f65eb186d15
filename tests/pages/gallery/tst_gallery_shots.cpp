// Throwaway: screenshots of the gallery page (not committed).
#include "pages/gallery/gallery_page_widget.h"
#include "pages/gallery/lazy_row_list.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/dev_mode_service.h"
#include "services/pacs_server_manager.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"
#include "shell/nav/router.h"
#include "support/free_port.h"
#include "support/net_fixtures.h"
#include "support/orthanc_harness.h"
#include "support/settings_pages_env.h"
#include <QApplication>
#include <QDialog>
#include <QtTest>

// Uploads fixture instances to an Orthanc server, then saves window grabs to /tmp for light and
// dark palettes. It covers the patient and series levels at three widths, a swiped series row, the
// empty states with dev mode off and on, an unreachable server and an unknown server id.
class Shots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shots()
    {
        // The plug-in is registered before any PACS query is made.
        dcmtk_plugin::registerPlugin();
        OrthancHarness orthanc;
        QVERIFY(orthanc.attachOrStart());
        QTemporaryDir dir;
        // Parallel arrays indexed by i. One name holds HTML markup, so the grabs show how such a
        // name is rendered.
        const char *names[] = {"Doe^Jane^^", "<b>Eve</b>", "Roe^Rick", "Smith^Anna^Maria", "Okafor^Chidi"};
        const char *sexes[] = {"F", "M", "O", "F", "M"};
        // Patient 0, the PR instance and the MR instance all share this study UID. Tapping
        // SHOT-0's study therefore lists three series.
        const QString study = net_fixtures::newUid();
        for (int i = 0; i < 5; ++i) {
            net_fixtures::Instance in;
            in.patientId = QStringLiteral("SHOT-%1").arg(i);
            in.patientName = names[i];
            in.patientSex = QString::fromLatin1(sexes[i]);
            // Example: i = 0 gives "19750110" and i = 4 gives "19750514".
            in.patientBirthDate = QStringLiteral("1975%1%2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(10 + i);
            in.studyInstanceUID = i == 0 ? study : net_fixtures::newUid();
            in.seriesInstanceUID = net_fixtures::newUid();
            in.studyDescription = QStringLiteral("Chest CT");
            in.seriesDescription = QStringLiteral("Axial 1.25mm");
            in.accessionNumber = QStringLiteral("ACC100%1").arg(i);
            in.referringPhysicianName = QStringLiteral("House^Greg");
            in.bodyPartExamined = QStringLiteral("CHEST");
            orthanc.upload(net_fixtures::writeInstance(dir.path(), in));
        }
        net_fixtures::Instance pr;
        pr.patientId = QStringLiteral("SHOT-0");
        pr.patientName = "Doe^Jane^^";
        pr.patientSex = QStringLiteral("F");
        pr.studyInstanceUID = study;
        pr.seriesInstanceUID = net_fixtures::newUid();
        pr.sopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.11.1");
        pr.modality = QStringLiteral("PR");
        pr.seriesNumber = QStringLiteral("9");
        orthanc.upload(net_fixtures::writeInstance(dir.path(), pr));
        // Starts as a copy of the PR instance, then gets no SOP class, modality MR, a new series
        // UID and no series number.
        net_fixtures::Instance bare = pr;
        bare.sopClass = QString();
        bare.modality = QStringLiteral("MR");
        bare.seriesInstanceUID = net_fixtures::newUid();
        bare.seriesNumber = QString();
        orthanc.upload(net_fixtures::writeInstance(dir.path(), bare));

        for (bool dark : {false, true}) {
            qApp->setPalette(dark ? DarkModeTheme().palette() : LightModeTheme().palette());
            const QString tag = dark ? "dark" : "light";
            for (int width : {1280, 750, 500}) {
                // Each width gets a fresh environment, with the server list loaded and pacs_o
                // added again.
                SettingsPagesEnv env;
                syncWait(PacsServerManager::instance().load());
                PacsServer s = orthanc.server();
                s.id = "pacs_o";
                syncWait(PacsServerManager::instance().addServer(s));
                env.window()->resize(width, 760);
                auto *page = qobject_cast<GalleryPageWidget *>(env.push("Gallery", {{"source", "pacs"}, {"serverId", "pacs_o"}}));
                auto *st = page->state();
                // Waits up to 10 s for the patient query to finish with at least one patient.
                QTRY_VERIFY_WITH_TIMEOUT(!st->_patients.isEmpty() && !st->_isLoading, 10000);
                QTest::qWait(300);
                int idx = -1;
                const auto rows = st->shownPatients();
                // Finds SHOT-0's position among the shown patients so its row can be scrolled into
                // view and tapped.
                for (int i = 0; i < rows.size(); ++i) if (rows[i]["patientId"] == "SHOT-0") idx = i;
                auto *list = page->findChildren<LazyRowList *>("patientRows").last();
                list->scrollToRow(idx);
                QTest::qWait(50);
                env.window()->grab().save(QString("/tmp/shot_%1_%2_patients.png").arg(tag).arg(width));
                { auto *h = list->rowWidget(idx); auto *f = h->findChild<PacsFacts*>();
                  qWarning() << "DBG" << width << list->viewport()->width() << h->size() << f->size() << f->heightForWidth(f->width()) << f->facts().size(); }
                auto *row = list->rowWidget(idx)->findChild<SwipeRow *>();
                // A click 30 px from the left, halfway down the row, opens the patient's studies
                // (level 1).
                QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(30, row->height() / 2));
                QTRY_VERIFY_WITH_TIMEOUT(st->_level == 1, 10000);
                QTest::qWait(100);
                QList<LazyRowList*> sl;
                // Only visible study lists are collected; row 0 of the first one is tapped.
                for (auto *l : page->findChildren<LazyRowList *>("studyRows")) if (l->isVisible()) sl << l;
                auto *srow = sl.first()->rowWidget(0)->findChild<SwipeRow *>();
                QTest::mouseClick(srow, Qt::LeftButton, {}, QPoint(30, srow->height() / 2));
                QTRY_VERIFY_WITH_TIMEOUT(st->_level == 2, 10000);
                QTest::qWait(300);
                env.window()->grab().save(QString("/tmp/shot_%1_%2_series.png").arg(tag).arg(width));
                // Only at 1280 px: the first series row is dismissed, the last visible dialog is
                // grabbed together with the window, and the dialog is rejected.
                if (width == 1280) {
                    QList<LazyRowList*> rl;
                    for (auto *l : page->findChildren<LazyRowList *>("seriesRows")) if (l->isVisible()) rl << l;
                    auto *serow = rl.first()->rowWidget(0)->findChild<SwipeRow *>();
                    serow->dismiss();
                    QTest::qWait(400);
                    QDialog *d = nullptr;
                    for (auto *x : env.window()->findChildren<QDialog *>()) if (x->isVisible()) d = x;
                    if (d) {
                        d->grab().save(QString("/tmp/shot_%1_dialog.png").arg(tag));
                        env.window()->grab().save(QString("/tmp/shot_%1_swiped.png").arg(tag));
                        d->reject();
                    }
                    QTest::qWait(300);
                }
            }
            {
                SettingsPagesEnv env;
                syncWait(PacsServerManager::instance().load());
                PacsServer s = orthanc.server();
                s.id = "pacs_o";
                syncWait(PacsServerManager::instance().addServer(s));
                env.window()->resize(1280, 600);
                for (bool devMode : {false, true}) {
                    // Dev mode is switched before each push, and reset to off after the loop.
                    DevModeService::instance().active = devMode;
                    auto *page = qobject_cast<GalleryPageWidget *>(env.push("Gallery", {{"source", "pacs"}, {"serverId", "pacs_o"}}));
                    auto *st = page->state();
                    QTRY_VERIFY_WITH_TIMEOUT(!st->_patients.isEmpty() && !st->_isLoading, 10000);
                    // Clears the patients inside setState. In dev mode it also sets the filter
                    // "zz", so the two empty states are grabbed.
                    st->setState([&] { st->_patients.clear(); st->_patientFilter = devMode ? "zz" : ""; });
                    QTest::qWait(100);
                    env.window()->grab().save(QString("/tmp/shot_%1_empty_dev%2.png").arg(tag).arg(devMode));
                    env.router()->pop();
                }
                DevModeService::instance().active = false;
                PacsServer closed = s;
                closed.id = "closed";
                // A copy of the working server on a port from freeTcpPort. The test waits for the
                // page to set _error.
                closed.port = freeTcpPort();
                syncWait(PacsServerManager::instance().addServer(closed));
                env.window()->resize(750, 600);
                auto *page = qobject_cast<GalleryPageWidget *>(env.push("Gallery", {{"source", "pacs"}, {"serverId", "closed"}}));
                QTRY_VERIFY_WITH_TIMEOUT(page->state()->_error.has_value(), 10000);
                QTest::qWait(100);
                env.window()->grab().save(QString("/tmp/shot_%1_error.png").arg(tag));
                env.router()->pop();
                // An id that no stored server has.
                page = qobject_cast<GalleryPageWidget *>(env.push("Gallery", {{"source", "pacs"}, {"serverId", "nope"}}));
                QTest::qWait(100);
                env.window()->grab().save(QString("/tmp/shot_%1_notfound.png").arg(tag));
            }
        }
    }
};
QTEST_MAIN(Shots)
#include "tst_gallery_shots.moc"
