// The viewer's widgets name their looks by string; the application's sheet
// must hold a rule for every name the viewer sets, in each of its states, or
// the widget silently loses its colours.

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_app_bar.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/image/cine_controller.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/persistence/annotation_source_banner.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "shell/bottom_sheet.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {
// Builds the fake plug-in's reply to loadDicomFile as one tag per line; `extra` is appended as is,
// so the first block can add a NumberOfFrames line. The SOPInstanceUID it returns, 1.1, is the one
// the stored annotation row and the parseGsps reply below refer to.
QString info(const QString &extra = {})
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.1\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.2\n"
                          "SOPInstanceUID: 1.1\nStudyInstanceUID: 1.2.9\nModality: CT\n") +
           extra;
}

// The looks of every widget of every window now, with the first widget of each.
QMap<QString, QString> looksShown()
{
    // Keyed by look name, so each name is kept once with the first widget found to carry it; the
    // value is that widget's objectName, or its class name when it has none, for the failure
    // message.
    QMap<QString, QString> looks;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        QList<QWidget *> all = top->findChildren<QWidget *>();
        // findChildren returns only descendants, so the top-level widget is added first to have
        // its own look read too.
        all.prepend(top);
        for (QWidget *w : all) {
            const QString look = w->property("look").toString();
            // Widgets with no look property, or an empty one, are skipped.
            if (!look.isEmpty() && !looks.contains(look))
                looks.insert(look, w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                             : w->objectName());
        }
    }
    return looks;
}

// Merges a snapshot into `into` without replacing existing keys, so a look keeps the widget from
// the state where it was first seen.
void collect(QMap<QString, QString> &into)
{
    const QMap<QString, QString> now = looksShown();
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (!into.contains(it.key())) into.insert(it.key(), it.value());
}
}  // namespace

class TestViewerLooks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyLookSetHasItsRule();
};

// Drives two viewer pages through their states, collecting the looks on screen after each, then
// requires the application's style sheet to hold an attribute selector for every name collected.
void TestViewerLooks::everyLookSetHasItsRule()
{
    QMap<QString, QString> looks;
    {
        // A multi-frame file of a series, with both annotation sets: the 2D
        // bar, the W/L and annotation toolbars, the banner and its menu, the
        // speed dialog, the export and information sheets.
        QPointer<DicomViewerWidget> page;
        // The first page: replies give four frames for the file, and parseGsps returns one
        // annotation on instance 1.1, so a presentation-state set exists beside the locally stored
        // one.
        ViewerHarness env(ViewerHarness::Channel::fake, &page);
        env.fake().replyWith(QStringLiteral("loadDicomFile"), info(QStringLiteral("NumberOfFrames: 4\n")));
        env.fake().replyWith(QStringLiteral("extractImage"), viewer_replies::grey(0x50, 64, 48, 4));
        env.fake().replyWith(
            QStringLiteral("parseGsps"),
            QStringLiteral("{\"referencedSOPInstanceUID\":\"1.1\",\"creationDate\":\"20240102\",\"creationTime\":\"080000\","
                           "\"annotations\":[{\"tool\":1,\"color\":\"#ff2196f3\",\"points\":[[1,1],[9,9]]}]}"));
        QTemporaryDir dir;
        AnnotationData row;
        row.sopInstanceUid = QStringLiteral("1.1");
        row.tool = AnnotationTool::line;
        row.colorValue = 0xFFF44336;
        row.strokeWidth = 3;
        row.points = {QPointF(1, 1), QPointF(6, 6)};
        // syncWait blocks until the save completes, so the stored row exists before the series
        // opens and the banner can offer both sets.
        syncWait(AnnotationStorageService::instance().saveAnnotations(QStringLiteral("1.1"), {row}));
        // The file's one byte is never used as data here; its name in the series' folder is what
        // places it beside a.dcm and b.dcm.
        QFile gsps(dir.filePath(QStringLiteral("_gsps_pr.dcm")));
        QVERIFY(gsps.open(QIODevice::WriteOnly));
        gsps.write("x");
        gsps.close();
        DicomViewerWidgetState *s = env.openSeries(
            {dir.filePath(QStringLiteral("a.dcm")), dir.filePath(QStringLiteral("b.dcm"))}, ViewerHarness::Wait::image);
        QVERIFY(s);
        AnnotationSourceBanner *banner = s->persistence().annotationSourceBanner();
        // QTRY_VERIFY keeps the event loop running until the banner appears, since it shows only
        // after loading finishes.
        QTRY_VERIFY(banner->isVisible());
        banner->showMenu();
        QTRY_VERIFY(banner->openMenu() && banner->openMenu()->isVisible());
        collect(looks);
        banner->openMenu()->close();

        // Each toolbar is toggled on, snapshotted, and toggled off again, so the next snapshot
        // starts from the plain 2D bar.
        s->windowLevel()._toggleWLMode();
        collect(looks);
        s->windowLevel()._toggleWLMode();
        s->annotations()._toggleAnnotation();
        collect(looks);
        s->annotations()._toggleAnnotation();

        s->cine()._showFpsDialog();
        QTRY_VERIFY(page->findChild<QDialog *>(QStringLiteral("fpsDialog")) &&
                    page->findChild<QDialog *>(QStringLiteral("fpsDialog"))->isVisible());
        collect(looks);
        // Closes the speed dialog before the sheets are opened.
        page->findChild<QDialog *>(QStringLiteral("fpsDialog"))->reject();

        // Both sheets open through one loop; each run waits until the previous BottomSheet is
        // gone, so findChild cannot return the old sheet instead of the new one.
        for (const auto &openSheet : {std::function<void()>([s] { s->exporter()._runShare(); }),
                                      std::function<void()>([s] { s->appBar()._showDicomInfo(); })}) {
            openSheet();
            BottomSheet *sheet = nullptr;
            QTRY_VERIFY((sheet = env.window()->findChild<BottomSheet *>()));
            collect(looks);
            sheet->close();
            QTRY_VERIFY(!env.window()->findChild<BottomSheet *>());
        }
        QVERIFY(env.closePage());
    }
    {
        // A volume: the MPR bar, then the 3D view and its panel.
        QPointer<DicomViewerWidget> page;
        // The second page: three files and a built volume give the MPR bar, and the render replies
        // let the 3D view open.
        ViewerHarness env(ViewerHarness::Channel::fake, &page);
        FakeChannelHandler &fake = env.fake();
        fake.replyWith(QStringLiteral("loadDicomFile"), info());
        fake.replyWith(QStringLiteral("extractImage"), viewer_replies::grey(0x10));
        fake.replyWith(QStringLiteral("buildMprVolume"), viewer_replies::volume(7, 5, 0.66, 350));
        fake.replyWith(QStringLiteral("getMprSlice"), viewer_replies::grey(0x40));
        fake.replyWith(QStringLiteral("renderMip"), viewer_replies::grey(0x60, 8, 6));
        fake.replyWith(QStringLiteral("renderVolume"), viewer_replies::grey(0x70, 8, 6));
        // freeMprVolume is scripted to answer nothing.
        fake.script(QStringLiteral("freeMprVolume"), FakeChannelHandler::Response::none());
        DicomViewerWidgetState *s = env.openSeries(
            {QStringLiteral("/data/s0.dcm"), QStringLiteral("/data/s1.dcm"), QStringLiteral("/data/s2.dcm")},
            ViewerHarness::Wait::planes);
        QVERIFY(s);
        collect(looks);
        s->view3d()._open3dView();
        // Waits for a finished render, not only a started one, so the 3D view and its panel are in
        // place when the looks are read.
        QVERIFY(env.waitUntil(QStringLiteral("the first 3D render"),
                              [s] { return s->_model->image3d && !s->_model->isRendering3d; }));
        collect(looks);
        QVERIFY(env.closePage());
    }

    // The check is a plain substring search: for the look viewerBar the sheet must contain
    // [look="viewerBar"] exactly, quoted with double quotes.
    const QString sheet = qApp->styleSheet();
    // Without this guard, a walk that reached no viewer widget would leave the map empty and the
    // loop below would pass vacuously.
    QVERIFY(looks.contains(QStringLiteral("viewerBar")));  // the walk reached the viewer
    for (auto it = looks.cbegin(); it != looks.cend(); ++it)
        QVERIFY2(sheet.contains(QStringLiteral("[look=\"%1\"]").arg(it.key())),
                 qPrintable(QStringLiteral("no rule for the look %1 of %2").arg(it.key(), it.value())));
}

QTEST_MAIN(TestViewerLooks)
#include "tst_viewer_looks.moc"
