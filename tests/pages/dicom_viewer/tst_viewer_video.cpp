// The video surface with a scripted player and the fake channel handler:
// loading, failures, superseded players, the buttons and the bar, and the
// annotations drawn over the box with synthesised mouse events.

#include "app/my_app.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/video/video_annotations.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/image/open_rules.h"
#include "pages/dicom_viewer/video/video_surface.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "shell/theme_controller.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"
#include "support/video_fixtures.h"

#include <QDialog>
#include <QPointingDevice>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using video_fixtures::drag;
using video_fixtures::moveTo;
using video_fixtures::press;
using video_fixtures::release;

namespace {
// Every reply from the fake carries this SOP instance UID, whatever path is opened. Stored
// annotations are keyed by it, so a later file reloads the marks saved for the first.
const QString uid = QStringLiteral("1.2.826.0.1.7.7");

// Builds the metadata text the fake returns for loadDicomFile. Tests compare dicomInfo against it
// exactly; on a failure the text follows the failure message and OpenRules::infoSeparator.
QString videoInfo(const QString &sop = uid)
{
    return QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.4.102\nSOPClassUID: 1.2.840.10008.5.1.4.1.1.77.1.4.1\n"
                          "SOPInstanceUID: %1\nStudyInstanceUID: 1.2.9\nModality: XC\n")
        .arg(sop);
}

// Gives every test mark the same colour, stroke width 3 and font size 18, then swaps in the given
// points. For video marks the points are fractions of the box, not pixels.
DrawnPathPtr mark(AnnotationTool tool, QList<QPointF> points, std::optional<QString> text = std::nullopt)
{
    DrawnPathPtr path = makeDrawnPath(tool, 0xFFF44336, 3, std::move(text), 18);
    path->points = std::move(points);
    return path;
}

// QList::value yields a null pointer for an out-of-range index, so a missing path reads as an
// empty list. A wrong count then fails the comparison instead of crashing.
QList<QPointF> pointsOf(const DrawnPathList &paths, qsizetype index)
{
    return paths.value(index) ? paths.value(index)->points : QList<QPointF>();
}

// The tolerance is per axis, a square and not a distance. Callers pass 1e-3 to absorb the round
// trip from fraction to pixel and back; on a 400 px box that is 0.4 px.
bool near(QPointF a, QPointF b, double tolerance = 1e-9)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}
}  // namespace

// Needed so QTest::addColumn and QFETCH can carry DrawnPathList in data-driven rows.
Q_DECLARE_METATYPE(DrawnPathList)

class TestViewerVideo : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void playerThatNeverLoads_failsAfterTenSeconds();
    void playerFailures_data();
    void playerFailures();
    void supersededPlayer_isDisposedAndNeverShown();
    void secondOpenWhileLoading_firstPlayerCannotReachTheSecond();
    void buttonsAndBar_followThePlayerAndRestWhileAnnotating();
    void annotationModeOff_savesFractionsAtOnce();
    void drawing_fractionsOfTheBoxAndCancel();
    void selectTap_data();
    void selectTap();
    void selectDrag_marqueeAndGrabbedMoves();
    void marquee_data();
    void marquee();
    void textDialog_addCancelAndStaleAnswers();
    void theme_surfaceStaysDark();

private:
    // Dereferences m_page, so it is valid only while the page lives; after the router pops it,
    // m_page is null.
    DicomViewerWidgetState *state() const { return m_page->state(); }
    // Opens a video whose player loads at once, as 400 x 300.
    void openVideo();
    // Only starts the open and returns the state; loading and the player's creation finish later,
    // which is why callers poll.
    DicomViewerWidgetState *openPage();
    // Reaches through the video surface, so it needs a surface to exist, in practice after
    // openVideo.
    VideoBox *box() const { return state()->video().videoSurface()->box; }
    // Scales a fraction by the box's current size: on a 400 x 300 box, (0.25, 0.5) becomes (100,
    // 150). It must be called after any resize.
    QPointF at(QPointF fraction) const;
    // Toggles annotation mode only when it is off, since toggling again would switch it back off
    // and save.
    void annotate(AnnotationTool tool);

    // Rebuilt in init and destroyed in cleanup, so each test gets a fresh window, fake channel and
    // page.
    std::unique_ptr<ViewerHarness> m_env;
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    // Filled in by the harness. It turns null when the page is destroyed, which tests use to see
    // that a pop closed it.
    QPointer<DicomViewerWidget> m_page;
    // Every player the factory creates, in creation order. Guarded pointers let a disposed or
    // deleted player read as null.
    QList<QPointer<ScriptedVideoController>> m_players;
    // Read by the factory when a player is created, so it must be set before the file is opened.
    bool m_loadsAtOnce = true;
    // Only supplies the output path named in the fake's extractVideo reply.
    QTemporaryDir m_dir;
};

void TestViewerVideo::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    m_players.clear();
    m_loadsAtOnce = true;
    // Swaps in scripted players. Ownership goes to the caller, and the test keeps only a guarded
    // pointer. The lambda captures this, so cleanup clears it.
    VideoController::setFactoryForTesting([this] {
        auto player = std::make_unique<ScriptedVideoController>();
        player->loadsAtOnce = m_loadsAtOnce;
        m_players << player.get();
        return std::unique_ptr<VideoController>(std::move(player));
    });
    // One canned reply for every path, so each file opened in a test has the same metadata and
    // UID.
    m_fake->replyWith(QStringLiteral("loadDicomFile"), videoInfo());
    m_fake->replyWith(QStringLiteral("extractVideo"),
                      QVariantMap{{QStringLiteral("outputPath"), m_dir.filePath(QStringLiteral("clip.mp4"))},
                                  {QStringLiteral("mimeType"), QStringLiteral("video/mp4")},
                                  {QStringLiteral("fileSize"), qint64(1000)}});
    // The default window size; the theme test resizes it further.
    m_env->window()->resize(900, 1000);
}

void TestViewerVideo::cleanup()
{
    // The harness goes first, taking the page and its players with it, and only then is the
    // factory that captures this test object cleared.
    m_env.reset();
    m_fake = nullptr;
    VideoController::setFactoryForTesting({});
}

DicomViewerWidgetState *TestViewerVideo::openPage()
{
    return m_env->openFile(QStringLiteral("/data/clip.dcm"));
}

void TestViewerVideo::openVideo()
{
    DicomViewerWidgetState *s = openPage();
    QVERIFY(s);
    // Load completion is awaited before the controller and the shown area are checked; both are
    // set only once the player has loaded.
    QVERIFY(m_env->wait(ViewerHarness::Wait::loaded));
    QVERIFY(s->video()._videoController);
    QCOMPARE(s->viewerLayout().views().area->shownCase(), ViewerArea::Case::video);
    // The box's size is stored after its layout.
    QTRY_VERIFY(!s->video()._videoBoxSize.isEmpty() && s->video()._videoBoxSize == QSizeF(box()->size()));
    // At the picture's aspect ratio, 4:3.
    QVERIFY(std::abs(box()->width() / double(box()->height()) - 4.0 / 3.0) < 0.01);
}

QPointF TestViewerVideo::at(QPointF fraction) const
{
    return {fraction.x() * box()->width(), fraction.y() * box()->height()};
}

void TestViewerVideo::annotate(AnnotationTool tool)
{
    if (!state()->_model->annotationMode) state()->annotations()._toggleAnnotation();
    state()->annotations()._selectTool(tool);
}

// With loadsAtOnce false the player stays loading. The 15 s poll outlasts the 10 s limit named in
// the expected message.
void TestViewerVideo::playerThatNeverLoads_failsAfterTenSeconds()
{
    m_loadsAtOnce = false;
    DicomViewerWidgetState *s = openPage();
    // Polled because the player is created only after the channel's replies arrive.
    QTRY_COMPARE(m_players.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!s->_model->isLoading, 15000);
    // On timeout the failure message precedes the metadata and the text view replaces the video.
    QCOMPARE(s->_model->dicomInfo, QStringLiteral("Playback failed: the media did not load within 10 s") +
                                       OpenRules::infoSeparator + videoInfo());
    QVERIFY(!s->video()._videoController);
    QVERIFY(!m_players.first());  // let go, never shown
    QCOMPARE(s->viewerLayout().views().area->shownCase(), ViewerArea::Case::text);
}

void TestViewerVideo::playerFailures_data()
{
    QTest::addColumn<bool>("whilePlaying");
    QTest::newRow("while loading") << false;
    QTest::newRow("while playing") << true;
}

// The "while loading" row leaves the player loading, so the failure hits during load. The "while
// playing" row loads at once, so the failure hits a playing video.
void TestViewerVideo::playerFailures()
{
    QFETCH(bool, whilePlaying);
    m_loadsAtOnce = whilePlaying;
    DicomViewerWidgetState *s = openPage();
    QTRY_COMPARE(m_players.size(), 1);
    if (whilePlaying) {
        QTRY_VERIFY(!s->_model->isLoading);
        QCOMPARE(s->viewerLayout().views().area->shownCase(), ViewerArea::Case::video);
        QVERIFY(m_players.first()->isPlaying());
        QTRY_VERIFY(!s->video()._videoBoxSize.isEmpty());
        // Drawing at that moment ends with the surface.
        annotate(AnnotationTool::line);
        // A press and a move past the slop leave a path in progress that the failure must discard.
        press(box(), at({0.2, 0.2}));
        moveTo(box(), at({0.5, 0.5}));
        QVERIFY(s->annotations().layer().gesture().currentPath());
    }
    // A scripted failure with a message. The controller is dropped, loading ends and the message
    // is shown, while the file still counts as a video.
    m_players.first()->fail(QStringLiteral("the decoder gave up"));
    QTRY_VERIFY(!s->video()._videoController);
    QTRY_VERIFY(!s->_model->isLoading);
    QCOMPARE(s->_model->dicomInfo,
             QStringLiteral("Playback failed: the decoder gave up") + OpenRules::infoSeparator + videoInfo());
    QVERIFY(s->_model->isVideo);
    // No in-progress path or active pointer may outlive the surface.
    QVERIFY(!s->annotations().layer().gesture().currentPath());
    QVERIFY(!s->pointerGesture().activePointer());
    QCOMPARE(s->viewerLayout().views().area->shownCase(), ViewerArea::Case::text);
    // The text view shows exactly the stored dicomInfo.
    QCOMPARE(s->viewerLayout().views().area->text(), *s->_model->dicomInfo);
}

void TestViewerVideo::supersededPlayer_isDisposedAndNeverShown()
{
    m_loadsAtOnce = false;
    DicomViewerWidgetState *s = openPage();
    QTRY_COMPARE(m_players.size(), 1);
    QPointer<ScriptedVideoController> first = m_players.first();
    // Still loading, because loadsAtOnce was false.
    QVERIFY(first->status() == VideoController::Status::loading);

    // Another file: the loading player stops at once and is never shown.
    s->_loadDicomFile(QStringLiteral("/data/other.dcm"));
    // The disposal flag is checked at once: the new open disposes the old player synchronously.
    // Its deletion comes later, hence the poll on the next line.
    QVERIFY(first->disposed);
    QTRY_VERIFY(!first);
    QTRY_COMPARE(m_players.size(), 2);
    // Loaded by hand because players in this test do not load at once.
    m_players.last()->load();
    QTRY_VERIFY(!s->_model->isLoading);
    QCOMPARE(s->video()._videoController.get(), m_players.last().data());
    QCOMPARE(s->_model->currentFilePath, QStringLiteral("/data/other.dcm"));

    // The page closes while a third loads: it goes with the page.
    s->_loadDicomFile(QStringLiteral("/data/third.dcm"));
    QTRY_COMPARE(m_players.size(), 3);
    QVERIFY(!m_players[1]);  // the shown one went with the new open
    QPointer<ScriptedVideoController> third = m_players.last();
    // Popping the route closes the page; the third player, still pending, must be destroyed with
    // it.
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    QTRY_VERIFY(!third);
}

void TestViewerVideo::secondOpenWhileLoading_firstPlayerCannotReachTheSecond()
{
    m_loadsAtOnce = false;
    DicomViewerWidgetState *s = openPage();
    QTRY_COMPARE(m_players.size(), 1);
    QPointer<ScriptedVideoController> first = m_players.first();

    // B opens while A still loads; A then speaks up late, loaded and failed.
    s->_loadDicomFile(QStringLiteral("/data/other.dcm"));
    // Guarded because the first player may already be gone. If it lives, its late load and failure
    // must not touch the second open.
    if (first) {
        first->load();
        first->fail(QStringLiteral("late"));
    }
    QTRY_COMPARE(m_players.size(), 2);
    QPointer<ScriptedVideoController> second = m_players.last();
    QTRY_VERIFY(!first);
    // After the late signals, the pending player is still the second one, loading continues and no
    // controller is installed.
    QCOMPARE(s->video().pendingPlayer(), second.data());
    QVERIFY(s->_model->isLoading);
    QVERIFY(!s->video()._videoController);

    // Only the second player's own load ends loading, installs it, starts playback and shows its
    // metadata without a failure prefix.
    second->load();
    QTRY_VERIFY(!s->_model->isLoading);
    QCOMPARE(s->video()._videoController.get(), second.data());
    QVERIFY(second->isPlaying());
    QCOMPARE(s->_model->dicomInfo, videoInfo());
    QCOMPARE(s->viewerLayout().views().area->shownCase(), ViewerArea::Case::video);
}

void TestViewerVideo::buttonsAndBar_followThePlayerAndRestWhileAnnotating()
{
    openVideo();
    ScriptedVideoController *player = m_players.last();
    VideoSurface *surface = state()->video().videoSurface();
    // A freshly shown video loops and plays.
    QVERIFY(player->isLooping());
    QVERIFY(player->isPlaying());
    // The tooltip names the action a click would take, so it reads Pause while playing.
    QCOMPARE(surface->playPauseButton->toolTip(), QStringLiteral("Pause"));

    QTest::mouseClick(surface->playPauseButton, Qt::LeftButton);
    QVERIFY(!player->isPlaying());
    QCOMPARE(surface->playPauseButton->toolTip(), QStringLiteral("Play"));
    QTest::mouseClick(surface->playPauseButton, Qt::LeftButton);
    QVERIFY(player->isPlaying());

    // The seek log is in milliseconds; an exact one-element list shows replay added a single seek
    // to 0.
    QTest::mouseClick(surface->replayButton, Qt::LeftButton);
    QCOMPARE(player->seeks, QList<qint64>{0});
    // A press at three quarters of the bar seeks there; a drag follows.
    press(surface->progressBar, QPointF(surface->progressBar->width() * 0.75, 6));
    // 1500 and 500 are three quarters and a quarter of the same length, 2000 ms, so seeks follow
    // the bar position proportionally.
    QCOMPARE(player->seeks.last(), 1500);
    moveTo(surface->progressBar, QPointF(surface->progressBar->width() * 0.25, 6));
    QCOMPARE(player->seeks.last(), 500);
    release(surface->progressBar, QPointF(surface->progressBar->width() * 0.25, 6));

    // Annotation mode pauses; the buttons and the bar rest meanwhile.
    state()->annotations()._toggleAnnotation();
    QVERIFY(!player->isPlaying());
    QVERIFY(!surface->replayButton->isEnabled());
    QTest::mouseClick(surface->playPauseButton, Qt::LeftButton);
    QVERIFY(!player->isPlaying());
    // The seek count is taken so the bar press and the direct _replayVideo call below can be shown
    // to add none.
    const qsizetype seeks = player->seeks.size();
    press(surface->progressBar, QPointF(surface->progressBar->width() * 0.9, 6));
    state()->video()._replayVideo();
    QCOMPARE(player->seeks.size(), seeks);
    // The box listens for pointer input only in annotation mode, as the check after toggling off
    // confirms.
    QVERIFY(box()->listening());

    state()->annotations()._toggleAnnotation();
    QVERIFY(!box()->listening());
    QVERIFY(surface->replayButton->isEnabled());
    QTest::mouseClick(surface->playPauseButton, Qt::LeftButton);
    QVERIFY(player->isPlaying());
}

void TestViewerVideo::annotationModeOff_savesFractionsAtOnce()
{
    openVideo();
    annotate(AnnotationTool::rectangle);
    // The drag ends on the box's bottom edge, y = 1.0, which is stored as is.
    drag(box(), at({0.25, 0.5}), at({0.75, 1.0}));
    QCOMPARE(state()->annotations().layer().paths().size(), 1);
    QVERIFY(state()->annotations().layer().isDirty());
    state()->annotations()._toggleAnnotation();
    // Leaving annotation mode saves at once and clears the dirty flag.
    QVERIFY(!state()->annotations().layer().isDirty());
    QList<AnnotationData> rows;
    // Saving completes asynchronously, so the storage is polled until the row keyed by the UID
    // appears. Its points are fractions, not pixels.
    QTRY_VERIFY((rows = syncWait(AnnotationStorageService::instance().loadAnnotations(uid))).size() == 1);
    QCOMPARE(rows.first().tool, AnnotationTool::rectangle);
    QCOMPARE(rows.first().sopInstanceUid, uid);
    QCOMPARE(rows.first().points.size(), 2);
    QVERIFY(near(rows.first().points.first(), {0.25, 0.5}, 1e-3));
    QVERIFY(near(rows.first().points.last(), {0.75, 1.0}, 1e-3));
}

void TestViewerVideo::drawing_fractionsOfTheBoxAndCancel()
{
    openVideo();
    DicomViewerWidgetState *s = state();
    annotate(AnnotationTool::line);
    // Within the 8 px slop a press and release is a tap: nothing drawn.
    drag(box(), at({0.1, 0.1}), at({0.1, 0.1}) + QPointF(5, 0), 2);
    QVERIFY(s->annotations().layer().paths().isEmpty());

    // A committed line keeps its two end points as fractions, switches the tool to select, selects
    // the new path and empties the redo stack.
    drag(box(), at({0.1, 0.2}), at({0.5, 0.6}));
    QCOMPARE(s->annotations().layer().paths().size(), 1);
    QCOMPARE(pointsOf(s->annotations().layer().paths(), 0).size(), 2);
    QVERIFY(near(pointsOf(s->annotations().layer().paths(), 0).first(), {0.1, 0.2}, 1e-3));
    QVERIFY(near(pointsOf(s->annotations().layer().paths(), 0).last(), {0.5, 0.6}, 1e-3));
    QCOMPARE(s->_model->currentTool, AnnotationTool::select);
    QCOMPARE(s->annotations().layer().selection(), IndexSet{0});
    QVERIFY(s->annotations().layer().redoStack().isEmpty());
    // The video's commit leaves the annotation source and the local list alone.
    QVERIFY(!s->persistence()._annotationSource);
    QVERIFY(s->persistence()._localPaths.isEmpty());
    QVERIFY(!s->persistence()._localSavedAt);
    QVERIFY(s->annotations().layer().isDirty());
    // The painter mirrors the layer's selection.
    QVERIFY(box()->painterShown());
    QCOMPARE(box()->painter().selectedIndices, IndexSet{0});

    // Past the box's edge the point is clamped; freehand keeps every point.
    s->annotations()._selectTool(AnnotationTool::freehand);
    // A five-step drag gives six points, and the end at (1.5, -0.5) is clamped to (1, 0).
    drag(box(), at({0.5, 0.5}), at({1.5, -0.5}), 5);
    QCOMPARE(s->annotations().layer().paths().size(), 2);
    QCOMPARE(pointsOf(s->annotations().layer().paths(), 1).size(), 6);
    QCOMPARE(pointsOf(s->annotations().layer().paths(), 1).last(), QPointF(1, 0));

    // A cancelled pointer (the grab lost) drops the shape and frees the tracking.
    s->annotations()._selectTool(AnnotationTool::circle);
    press(box(), at({0.3, 0.3}));
    moveTo(box(), at({0.4, 0.4}));
    QVERIFY(s->annotations().layer().gesture().currentPath());
    // A mouse ungrab event stands in for losing the grab.
    QEvent ungrab(QEvent::UngrabMouse);
    QApplication::sendEvent(box(), &ungrab);
    QVERIFY(!s->annotations().layer().gesture().currentPath());
    QVERIFY(!s->pointerGesture().activePointer());
    QCOMPARE(s->annotations().layer().paths().size(), 2);
    // A touch cancelled by the system, the same.
    QPointingDevice *screen = QTest::createTouchDevice();
    QTest::touchEvent(box(), screen).press(0, at({0.3, 0.3}).toPoint());
    QTest::touchEvent(box(), screen).move(0, at({0.45, 0.45}).toPoint());
    QVERIFY(s->annotations().layer().gesture().currentPath());
    // The touch press sets the tracked pointer, which the cancel below must clear.
    QCOMPARE(s->pointerGesture().activePointer(), std::optional<qint64>(1));
    QTouchEvent cancel(QEvent::TouchCancel, screen);
    QApplication::sendEvent(box(), &cancel);
    QVERIFY(!s->annotations().layer().gesture().currentPath());
    QVERIFY(!s->pointerGesture().activePointer());
    QCOMPARE(s->annotations().layer().paths().size(), 2);
    // A fresh drag after the cancel still draws, so no tracking stayed stuck.
    drag(box(), at({0.3, 0.3}), at({0.4, 0.3}));
    QCOMPARE(s->annotations().layer().paths().size(), 3);

    // The toolbar's commands act on the video's list as on an image's.
    s->annotations()._undoAnnotation();
    QCOMPARE(s->annotations().layer().paths().size(), 2);
    s->annotations()._redoAnnotation();
    QCOMPARE(s->annotations().layer().paths().size(), 3);
    // The selection is set inside setState so the view refreshes. Colour and stroke then reach
    // indices 0 and 2 only, and index 1 keeps width 3.
    s->setState([&] { s->annotations().layer().setSelection({0, 2}); });
    s->annotations()._applyColorToSelected(0xFF2196F3);
    s->annotations()._applyStrokeToSelected(8);
    QCOMPARE(s->annotations().layer().paths()[0]->color, 0xFF2196F3u);
    QCOMPARE(s->annotations().layer().paths()[2]->strokeWidth, 8.0);
    QCOMPARE(s->annotations().layer().paths()[1]->strokeWidth, 3.0);
    // Deleting removes both selected paths, leaving one of three.
    s->annotations()._deleteSelected();
    QCOMPARE(s->annotations().layer().paths().size(), 1);
    s->annotations()._clearAnnotations();
    QVERIFY(s->annotations().layer().paths().isEmpty());

    // Before the box has a size the input cannot be fractions: ignored.
    s->video()._videoBoxSize = QSizeF();
    s->annotations()._selectTool(AnnotationTool::line);
    drag(box(), at({0.1, 0.1}), at({0.9, 0.9}));
    QVERIFY(s->annotations().layer().paths().isEmpty());
    QVERIFY(!s->pointerGesture().activePointer());
    // With no size the conversion returns the point unchanged instead of dividing by an empty
    // size.
    QCOMPARE(s->videoAnnotations()._screenToVideoNormalized(QPointF(30, 40)), QPointF(30, 40));
}

void TestViewerVideo::selectTap_data()
{
    QTest::addColumn<DrawnPathList>("paths");
    QTest::addColumn<IndexSet>("selected");
    QTest::addColumn<QPointF>("tap");  // fractions
    QTest::addColumn<IndexSet>("expected");
    const DrawnPathList one{mark(AnnotationTool::line, {{0.2, 0.2}, {0.6, 0.2}})};
    // The tap lies 0.01 below the line, 3 px on a 300 px height, which is close enough to hit.
    QTest::newRow("a tap selects") << one << IndexSet{} << QPointF(0.4, 0.21) << IndexSet{0};
    // A tap on a selected mark toggles it out of the selection.
    QTest::newRow("a second tap deselects") << one << IndexSet{0} << QPointF(0.4, 0.21) << IndexSet{};
    // A tap on empty space clears the whole selection.
    QTest::newRow("a tap beside clears") << one << IndexSet{0} << QPointF(0.4, 0.8) << IndexSet{};
    const DrawnPathList two{mark(AnnotationTool::line, {{0.2, 0.2}, {0.6, 0.2}}),
                            mark(AnnotationTool::line, {{0.4, 0.1}, {0.4, 0.5}})};
    // The tap lies on both lines. Only a hit on index 1 adds to the existing {0}, giving {0, 1}; a
    // hit on index 0 would have deselected it.
    QTest::newRow("the last drawn is hit first") << two << IndexSet{0} << QPointF(0.4, 0.2) << IndexSet{0, 1};
    // 40 px of 400: the circle's edge lies 40 px from its centre.
    const DrawnPathList circle{mark(AnnotationTool::circle, {{0.5, 0.5}, {0.6, 0.5}})};
    // The tap lies 40 px below the centre on a 300 px height, exactly on the edge.
    QTest::newRow("a circle on its edge") << circle << IndexSet{} << QPointF(0.5, 0.5 + 40.0 / 300) << IndexSet{0};
    QTest::newRow("a circle far outside") << circle << IndexSet{} << QPointF(0.9, 0.9) << IndexSet{};
    const DrawnPathList text{mark(AnnotationTool::text, {{0.1, 0.1}}, QStringLiteral("Note"))};
    // The tap lies 10 px right of and 9 px below the text's anchor, inside the area its text
    // covers.
    QTest::newRow("on a text") << text << IndexSet{} << QPointF(0.1 + 10.0 / 400, 0.1 + 9.0 / 300) << IndexSet{0};
    QTest::newRow("far from a text") << text << IndexSet{} << QPointF(0.6, 0.6) << IndexSet{};
}

void TestViewerVideo::selectTap()
{
    QFETCH(DrawnPathList, paths);
    QFETCH(IndexSet, selected);
    QFETCH(QPointF, tap);
    QFETCH(IndexSet, expected);
    openVideo();
    // The box at 400 x 300, as the rows' pixel offsets assume.
    state()->video().videoSurface()->boxArea->setFixedSize(400, 300);
    // Polled because the stored size updates only after the new layout.
    QTRY_COMPARE(state()->video()._videoBoxSize, QSizeF(400, 300));
    annotate(AnnotationTool::select);
    // Marks and selection are set in one update, so the selection refers to the new list.
    state()->setState([&] {
        state()->annotations().layer().setMarks(paths);
        state()->annotations().layer().setSelection(selected);
    });
    video_fixtures::tap(box(), at(tap));
    QCOMPARE(state()->annotations().layer().selection(), expected);
}

void TestViewerVideo::selectDrag_marqueeAndGrabbedMoves()
{
    openVideo();
    DicomViewerWidgetState *s = state();
    annotate(AnnotationTool::select);
    const DrawnPathPtr a = mark(AnnotationTool::line, {{0.2, 0.2}, {0.4, 0.2}});
    const DrawnPathPtr b = mark(AnnotationTool::line, {{0.2, 0.6}, {0.4, 0.6}});
    s->setState([&] { s->annotations().layer().setMarks({a, b}); });

    // On an unselected annotation a drag is a marquee; nothing moves.
    press(box(), at({0.3, 0.2}));
    moveTo(box(), at({0.45, 0.3}));
    QVERIFY(s->annotations().layer().gesture().marqueeStart() && s->annotations().layer().gesture().marqueeEnd());
    QVERIFY(box()->painter().marqueeRect);
    QVERIFY(s->annotations().layer().selection().isEmpty());  // not before the end
    release(box(), at({0.45, 0.3}));
    QCOMPARE(a->points.first(), QPointF(0.2, 0.2));
    // The marquee from (0.3, 0.2) to (0.45, 0.3) holds a's end (0.4, 0.2) but not its start. One
    // point inside is enough, and b at y = 0.6 is outside.
    QCOMPARE(s->annotations().layer().selection(), IndexSet{0});  // (0.4, 0.2) lies inside
    QVERIFY(!s->annotations().layer().gesture().marqueeStart());
    QVERIFY(!box()->painter().marqueeRect);

    // Both selected: dragging the body of one moves only that one, and
    // every update restarts the save.
    s->setState([&] { s->annotations().layer().setSelection({0, 1}); });
    // Cleared so the first move can be shown to set the flag again.
    s->annotations().layer().setDirty(false);
    // The press is 0.01 below b's body. The net move of (+0.05, +0.10) takes b from (0.2,
    // 0.6)-(0.4, 0.6) to (0.25, 0.7)-(0.45, 0.7).
    press(box(), at({0.3, 0.61}));
    moveTo(box(), at({0.3, 0.66}));
    QVERIFY(s->annotations().layer().isDirty());
    moveTo(box(), at({0.35, 0.71}));
    release(box(), at({0.35, 0.71}));
    QVERIFY(near(b->points.first(), {0.25, 0.7}, 1e-3));
    QVERIFY(near(b->points.last(), {0.45, 0.7}, 1e-3));
    QCOMPARE(a->points.first(), QPointF(0.2, 0.2));
    // A value of -1 means no mark or handle is held after release.
    QCOMPARE(s->annotations().layer().gesture().activeDrag(), -1);
    QCOMPARE(s->annotations().layer().gesture().activeHandle(), -1);

    // Near a selected point only that point moves; moved points are not clamped.
    press(box(), at({0.4, 0.2}));
    QCOMPARE(s->annotations().layer().gesture().activeDrag(), -1);  // not before the slop
    moveTo(box(), at({0.7, 0.2}));
    QCOMPARE(s->annotations().layer().gesture().activeDrag(), 0);
    // Handle 1 is a's second point; the first stays at (0.2, 0.2).
    QCOMPARE(s->annotations().layer().gesture().activeHandle(), 1);
    moveTo(box(), at({1.0, 0.2}));
    release(box(), at({1.0, 0.2}));
    QVERIFY(near(a->points.last(), {1.0, 0.2}, 1e-3));
    QCOMPARE(a->points.first(), QPointF(0.2, 0.2));
    press(box(), at({0.3, 0.2}));
    // Moving a by its body by +0.7 takes its end from 1.0 to 1.7, past the box edge, so whole-mark
    // moves are not clamped.
    drag(box(), at({0.3, 0.2}), at({1.0, 0.2}));
    QVERIFY(a->points.last().x() > 1.5);
}

void TestViewerVideo::marquee_data()
{
    QTest::addColumn<DrawnPathList>("paths");
    QTest::addColumn<QPoint>("from");  // box pixels
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<IndexSet>("expected");
    // Points at exact pixels of the 400 x 300 box.
    const auto px = [](double x, double y) { return QPointF(x / 400, y / 300); };
    // Only the middle point (150, 150) lies in the 100-200 square, and that suffices.
    const DrawnPathList freehand{mark(AnnotationTool::freehand, {px(20, 20), px(150, 150), px(380, 20)})};
    QTest::newRow("one point of a freehand line") << freehand << QPoint(100, 100) << QPoint(200, 200) << IndexSet{0};
    // The reversed drag yields the same rectangle.
    QTest::newRow("dragged up and left") << freehand << QPoint(200, 200) << QPoint(100, 100) << IndexSet{0};
    const DrawnPathList edge{mark(AnnotationTool::line, {px(200, 150), px(300, 250)})};
    // With the right edge at x = 200 through the point (200, 150), the point counts as outside; so
    // does a point on the bottom edge in the next row.
    QTest::newRow("right edge through the point") << edge << QPoint(100, 100) << QPoint(200, 200) << IndexSet{};
    QTest::newRow("bottom edge through the point") << edge << QPoint(150, 50) << QPoint(250, 150) << IndexSet{};
    // With the left and top edges through the point it counts as inside, so the marquee includes
    // its left and top edges but not its right and bottom.
    QTest::newRow("left and top edges through it") << edge << QPoint(200, 150) << QPoint(250, 200) << IndexSet{0};
    const DrawnPathList both{mark(AnnotationTool::line, {px(20, 20), px(40, 40)}),
                             mark(AnnotationTool::line, {px(300, 200), px(320, 220)})};
    // The second line lies in 250-350 by 150-250 and the first does not, so the earlier {0} is
    // replaced by {1}, not extended.
    QTest::newRow("replaces the selection") << both << QPoint(250, 150) << QPoint(350, 250) << IndexSet{1};
}

void TestViewerVideo::marquee()
{
    QFETCH(DrawnPathList, paths);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(IndexSet, expected);
    openVideo();
    state()->video().videoSurface()->boxArea->setFixedSize(400, 300);
    QTRY_COMPARE(state()->video()._videoBoxSize, QSizeF(400, 300));
    annotate(AnnotationTool::select);
    state()->setState([&] {
        state()->annotations().layer().setMarks(paths);
        // Mark 0 is preselected so each row shows what the marquee leaves of an existing
        // selection.
        state()->annotations().layer().setSelection({0});
    });
    // A start away from every selected point and box starts a marquee.
    drag(box(), QPointF(from), QPointF(to));
    QCOMPARE(state()->annotations().layer().selection(), expected);
}

void TestViewerVideo::textDialog_addCancelAndStaleAnswers()
{
    openVideo();
    DicomViewerWidgetState *s = state();
    annotate(AnnotationTool::text);
    // The stroke width set here is expected on the added text mark.
    s->_model->strokeWidth = 5;
    // Looked up afresh on each call, because a dialog is created per tap and deleted after it is
    // answered.
    const auto dialog = [this] { return m_page->findChild<QDialog *>(QStringLiteral("videoTextDialog")); };
    const auto field = [&] { return dialog()->findChild<QLineEdit *>(QStringLiteral("videoTextField")); };
    // Finds a button by its label, or returns null when there is none.
    const auto button = [&](const QString &text) {
        for (QPushButton *b : dialog()->findChildren<QPushButton *>())
            if (b->text() == text) return b;
        return static_cast<QPushButton *>(nullptr);
    };

    video_fixtures::tap(box(), at({0.3, 0.4}));
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    QCOMPARE(dialog()->windowTitle(), QStringLiteral("Text Annotation"));
    QCOMPARE(field()->placeholderText(), QStringLiteral("Enter text"));
    QVERIFY(button(QStringLiteral("Cancel")));
    QTest::keyClicks(field(), QStringLiteral("  "));  // spaces count as text
    QTest::mouseClick(button(QStringLiteral("Add")), Qt::LeftButton);
    QTRY_COMPARE(s->annotations().layer().paths().size(), 1);
    const DrawnPath &added = *s->annotations().layer().paths().first();
    QCOMPARE(added.tool, AnnotationTool::text);
    QCOMPARE(added.text, QStringLiteral("  "));
    // The added mark is expected to have font size 30 and the model's stroke width of 5.
    QCOMPARE(added.fontSize, 30.0);
    QCOMPARE(added.strokeWidth, 5.0);
    // A coarser tolerance, 1e-2, is used here.
    QVERIFY(near(added.points.first(), {0.3, 0.4}, 1e-2));
    QCOMPARE(s->annotations().layer().selection(), IndexSet{0});
    QCOMPARE(s->_model->currentTool, AnnotationTool::select);
    QTRY_VERIFY(!dialog());

    // Cancel, and Add with an empty field, add nothing.
    for (const QString &label : {QStringLiteral("Cancel"), QStringLiteral("Add")}) {
        s->annotations()._selectTool(AnnotationTool::text);
        video_fixtures::tap(box(), at({0.5, 0.5}));
        QTRY_VERIFY(dialog() && dialog()->isVisible());
        QTest::mouseClick(button(label), Qt::LeftButton);
        QTRY_VERIFY(!dialog());
        QCOMPARE(s->annotations().layer().paths().size(), 1);
    }

    // A file opened while the dialog is up: the answer adds nothing there.
    s->annotations()._selectTool(AnnotationTool::text);
    video_fixtures::tap(box(), at({0.5, 0.5}));
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    QPointer<QDialog> open = dialog();
    // A new file is opened while the dialog is still up.
    s->_loadDicomFile(QStringLiteral("/data/next.dcm"));
    QTRY_VERIFY(!s->_model->isLoading);
    // The fake answers every file with the same UID, so the next file shows
    // the marks saved for the first; the late answer joins none of them.
    const qsizetype loaded = s->annotations().layer().paths().size();
    QTest::keyClicks(field(), QStringLiteral("late"));
    QTest::mouseClick(button(QStringLiteral("Add")), Qt::LeftButton);
    QTRY_VERIFY(!open);
    QCOMPARE(s->annotations().layer().paths().size(), loaded);
    for (const DrawnPathPtr &path : std::as_const(s->annotations().layer().paths())) QVERIFY(path->text != QStringLiteral("late"));

    // The page closed while it is up: nothing, and no crash.
    annotate(AnnotationTool::text);
    // The new video's box needs a stored size before taps can become fractions.
    QTRY_VERIFY(!state()->video()._videoBoxSize.isEmpty());
    video_fixtures::tap(box(), at({0.5, 0.5}));
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    open = dialog();
    // Popping closes the page with the dialog open; the dialog must go with it.
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    QTRY_VERIFY(!open);
}

void TestViewerVideo::theme_surfaceStaysDark()
{
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // The system brightness is fixed to light, and the app's mode is then set to each theme in
        // turn.
        MyAppState app([] { return Brightness::Light; });
        app.setThemeMode(mode);
        // Waits past the theme fade so grabs show the settled colours.
        QTest::qWait(ThemeController::themeFadeMs + 50);
        openVideo();
        // A solid, distinct frame colour, so the box can be told apart from the surrounding black.
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(QColor(200, 120, 40));
        m_players.last()->showFrame(picture);
        VideoSurface *surface = state()->video().videoSurface();
        const QString theme = mode == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
        // Two window sizes, so the letterbox bars fall on different sides of the box.
        for (QSize size : {QSize(900, 1000), QSize(420, 700)}) {
            m_env->window()->resize(size);
            QTRY_COMPARE(state()->video()._videoBoxSize, QSizeF(box()->size()));
            // Screenshots are saved only when this environment variable names a directory.
            const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
            if (!dir.isEmpty())
                m_page->grab().save(dir + QStringLiteral("/video_surface_%1_%2.png").arg(theme).arg(size.width()));
            const QImage shot = surface->grab().toImage();
            // The frame fills the box; around it, the bar's row and the buttons' row are black.
            const QPoint centre = box()->geometry().center();
            QCOMPARE(QColor(shot.pixel(centre)), QColor(200, 120, 40));
            const QPoint buttonsRow(4, shot.height() - 4);
            const QPoint aboveBar(4, surface->progressBar->y() + 2);
            // A lightness below 16 counts as black, whether the theme is light or dark.
            QVERIFY(QColor(shot.pixel(buttonsRow)).lightness() < 16);
            QVERIFY(QColor(shot.pixel(aboveBar)).lightness() < 16);
            // If the box is narrower than its area, the bars sit at the sides and x = 1 is
            // sampled; otherwise the bars are above and below and y = 1 is sampled.
            const QPoint letterbox = box()->width() < surface->boxArea->width() ? QPoint(1, centre.y())
                                                                               : QPoint(centre.x(), 1);
            QVERIFY(QColor(shot.pixel(letterbox)).lightness() < 16);
        }
        // The page is closed before the next mode opens a new one.
        m_env->router()->pop();
        QTRY_VERIFY(!m_page);
    }
}

QTEST_MAIN(TestViewerVideo)
#include "tst_viewer_video.moc"
