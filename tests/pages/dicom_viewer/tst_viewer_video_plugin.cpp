// A video DICOM object played by the real plug-in and Qt Multimedia's
// default (GStreamer) back end: it opens, plays, loops past its end,
// pauses, replays, seeks by the bar and pauses for annotation mode; the
// surface shows its frames under the annotations.

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_surface.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/viewer_harness.h"
#include "support/video_fixtures.h"

#include <QToolButton>
#include <QtTest>

namespace {
// With VELMORA_SCREENSHOT_DIR set, the window as shown is saved there.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(100);
    widget->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

DrawnPathPtr mark(AnnotationTool tool, QList<QPointF> points, quint32 color = 0xFFF44336,
                  std::optional<QString> text = std::nullopt)
{
    DrawnPathPtr path = makeDrawnPath(tool, color, 3, std::move(text), 18);
    path->points = std::move(points);
    return path;
}
}  // namespace

class TestViewerVideoPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void clip_playsLoopsPausesReplaysAndSeeks();
    void surface_showsFramesUnderTheAnnotations();

private:
    DicomViewerWidgetState *openClip(int frames);
    VideoSurface *surface() const { return m_page->state()->video().videoSurface(); }

    QTemporaryDir m_dir;
    std::unique_ptr<ViewerHarness> m_env;
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerVideoPlugin::initTestCase()
{
    ViewerHarness::keepMediaFilesAway();
}

void TestViewerVideoPlugin::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::plugin, &m_page);
    m_env->window()->resize(900, 800);
}

void TestViewerVideoPlugin::cleanup()
{
    m_env.reset();
}

DicomViewerWidgetState *TestViewerVideoPlugin::openClip(int frames)
{
    const QVariantMap built = video_fixtures::writeVideoObject(m_dir.path(), QStringLiteral("clip.dcm"), frames);
    if (built.isEmpty()) return nullptr;
    return m_env->openFile(built.value(QStringLiteral("path")).toString(), ViewerHarness::Wait::loaded);
}

void TestViewerVideoPlugin::clip_playsLoopsPausesReplaysAndSeeks()
{
    // 20 frames at 10 per second: two seconds.
    DicomViewerWidgetState *state = openClip(20);
    if (!state) QSKIP("ffmpeg cannot make a clip here");
    QVERIFY2(state->video()._videoController, qPrintable(state->_model->dicomInfo.value_or(QString()).left(300)));
    VideoController *player = state->video()._videoController.get();
    QCOMPARE(state->viewerLayout().views().area->shownCase(), ViewerArea::Case::video);
    QVERIFY(player->isLooping());
    QTRY_VERIFY(player->isPlaying());
    QTRY_COMPARE_WITH_TIMEOUT(player->duration(), 2000, 5000);
    QTRY_COMPARE(player->videoSize(), QSize(64, 48));

    // Loops: the position comes back to the start and the player plays on.
    qint64 highest = 0;
    bool wrapped = false;
    const QMetaObject::Connection watch = connect(player, &VideoController::positionChanged, this, [&](qint64 at) {
        if (at + 500 < highest) wrapped = true;
        highest = std::max(highest, at);
    });
    QTRY_VERIFY_WITH_TIMEOUT(wrapped, 8000);
    disconnect(watch);
    QVERIFY(highest >= 1500);
    QVERIFY(player->isPlaying());
    QCOMPARE(state->video()._videoController.get(), player);

    // Pause: the position stays.
    QTest::mouseClick(surface()->playPauseButton, Qt::LeftButton);
    QTRY_VERIFY(!player->isPlaying());
    QCOMPARE(surface()->playPauseButton->toolTip(), QStringLiteral("Play"));
    const qint64 pausedAt = player->position();
    QTest::qWait(400);
    QCOMPARE(player->position(), pausedAt);

    // The bar seeks where it is pressed.
    video_fixtures::press(surface()->progressBar, QPointF(surface()->progressBar->width() * 0.75, 6));
    video_fixtures::release(surface()->progressBar, QPointF(surface()->progressBar->width() * 0.75, 6));
    QTRY_VERIFY(std::abs(player->position() - 1500) <= 100);

    // Replay goes back to the start.
    QTest::mouseClick(surface()->replayButton, Qt::LeftButton);
    QTRY_VERIFY(player->position() <= 100);

    // Playing again, then annotation mode pauses it.
    QTest::mouseClick(surface()->playPauseButton, Qt::LeftButton);
    QTRY_VERIFY(player->isPlaying());
    QTRY_VERIFY(player->position() > 200);
    state->annotations()._toggleAnnotation();
    QTRY_VERIFY(!player->isPlaying());
    const qint64 annotatingAt = player->position();
    QTest::mouseClick(surface()->playPauseButton, Qt::LeftButton);
    QTest::mouseClick(surface()->replayButton, Qt::LeftButton);
    QTest::qWait(300);
    QVERIFY(!player->isPlaying());
    QCOMPARE(player->position(), annotatingAt);
}

void TestViewerVideoPlugin::surface_showsFramesUnderTheAnnotations()
{
    DicomViewerWidgetState *state = openClip(30);
    if (!state) QSKIP("ffmpeg cannot make a clip here");
    QVERIFY(state->video()._videoController);
    QTRY_VERIFY(!surface()->box->frameImage().isNull());
    QTRY_VERIFY(!state->video()._videoBoxSize.isEmpty());
    // The box keeps the clip's 4:3.
    QVERIFY(std::abs(surface()->box->width() / double(surface()->box->height()) - 4.0 / 3.0) < 0.02);
    // A grab of the window holds the picture: testsrc's colours, not black.
    const QImage shown = m_page->grab().toImage();
    const QRect boxOnPage(surface()->box->mapTo(m_page, QPoint(0, 0)), surface()->box->size());
    const QColor middle = shown.pixelColor(boxOnPage.center());
    QVERIFY2(middle.red() + middle.green() + middle.blue() > 60, qPrintable(middle.name()));

    state->setState([&] {
        state->annotations().layer().setMarks(
            {mark(AnnotationTool::rectangle, {{0.1, 0.1}, {0.45, 0.4}}),
             mark(AnnotationTool::arrow, {{0.9, 0.15}, {0.6, 0.35}}, 0xFF4CAF50),
             mark(AnnotationTool::measureCircle, {{0.3, 0.7}, {0.45, 0.7}}, 0xFFFFEB3B),
             mark(AnnotationTool::ruler, {{0.55, 0.85}, {0.9, 0.65}}, 0xFF2196F3),
             mark(AnnotationTool::angle, {{0.55, 0.55}, {0.7, 0.45}, {0.85, 0.55}}, 0xFFFF9800),
             mark(AnnotationTool::text, {{0.12, 0.45}}, 0xFFFFFFFF, QStringLiteral("Polyp"))});
    });
    QVERIFY(state->video()._videoController->isPlaying());
    saveShot(m_page, QStringLiteral("video_playing_annotations_wide"));

    // Annotating: a selection and a marquee being drawn.
    state->annotations()._toggleAnnotation();
    state->setState([&] { state->annotations().layer().setSelection({0, 2}); });
    VideoBox *box = surface()->box;
    const auto at = [&](QPointF f) { return QPointF(f.x() * box->width(), f.y() * box->height()); };
    video_fixtures::press(box, at({0.5, 0.05}));
    video_fixtures::moveTo(box, at({0.75, 0.2}));
    video_fixtures::moveTo(box, at({0.95, 0.45}));
    QVERIFY(box->painter().marqueeRect);
    saveShot(m_page, QStringLiteral("video_selection_marquee_wide"));
    m_env->window()->resize(420, 820);
    QTRY_COMPARE(state->video()._videoBoxSize, QSizeF(box->size()));
    saveShot(m_page, QStringLiteral("video_selection_marquee_narrow"));
    video_fixtures::release(box, at({0.95, 0.45}));
    QCOMPARE(state->annotations().layer().selection(), (IndexSet{1}));  // the arrow's first point lies inside
    state->annotations()._toggleAnnotation();
    QTest::mouseClick(surface()->playPauseButton, Qt::LeftButton);
    QTRY_VERIFY(state->video()._videoController->isPlaying());
    saveShot(m_page, QStringLiteral("video_playing_annotations_narrow"));
}

QTEST_MAIN(TestViewerVideoPlugin)
#include "tst_viewer_video_plugin.moc"
