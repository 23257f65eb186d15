// The annotation interaction of the viewer page, offscreen, with the fake
// channel handler: pointer routing, drawing, angles, texts, selection,
// the toolbar, its commands and keys, and the gestures a new file ends.

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"
#include "pages/dicom_viewer/annotations/annotation_toolbar.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/persistence/annotation_persistence.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "plugins/adaptive_viewport/display_features.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/viewer_harness.h"

#include <QApplication>
#include <QLabel>
#include <QStyleHints>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QtTest>

namespace {
// Builds a flat dark grey RGBA frame, 64 by 48 by default; its size sets the contain-fit that
// viewerPoint uses, so image points such as (62, 47) in the tests stay inside it.
QImage testImage(int w = 64, int h = 48)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(QColor(40, 40, 40));
    return image;
}

// Grabs a widget to a PNG only when VELMORA_SCREENSHOT_DIR is set; with the variable empty or
// unset it returns before the 50 ms wait, so ordinary runs lose no time.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // Lets pending events run before the grab, so the picture shows the latest state.
    QTest::qWait(50);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// A two-point line mark with a fixed colour and stroke width 3; its points are image coordinates,
// not viewer points.
DrawnPathPtr line(QPointF a, QPointF b)
{
    DrawnPathPtr path = makeDrawnPath(AnnotationTool::line, 0xFFF44336, 3);
    path->points = {a, b};
    return path;
}

// One pointer event of a routing script.
struct Event {
    // Only down and move use pos; up and cancel rows leave it default and routing() passes just
    // the pointer id for them.
    enum Kind { down, move, up, cancel } kind;
    qint64 pointer;
    QPointF pos;
};
}  // namespace

// Registers the list type so QTest can carry it as a data column of routing_data.
Q_DECLARE_METATYPE(QList<Event>)

class TestViewerAnnotations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls init before and cleanup after every test slot, so each test gets a fresh
    // harness, window and page.
    void init();
    void cleanup();

    // Supplies the rows that routing() replays.
    void routing_data();
    void routing();
    void mouse_synthesisedFromTouchIsNotASecondPointer();
    void drawing_commitsAndSchedulesTheSave();
    void drawing_onePointShapeAndFreehand();
    void cancel_dropsShapeAndMarqueeKeepsAMove();
    void angle_threeTapsAndToggleDropsPending();
    void text_enterAddCancelEmpty();
    void text_pageClosedOrFileChangedWhileOpen();
    void text_doubleClickTogglesFullscreenWithoutADialog();
    void selection_tapHandleDragAndMarquee();
    void input_ignoredWhileLoadingAndEndedByAnotherFile();
    void toolbar_toolsCommandsAndMenus();
    void toolbar_undoRedoDeleteClearThroughTheButtons();
    void toolbar_wrapsOnAFoldAndScrollsWhenNarrow();
    void keys_actOnlyWhenEnabledAndNotInTheDialog();
    void save_debouncedTwoSecondsAfterTheLastChange();

private:
    // Every access to model, layer and layout goes through the current page, so it is valid only
    // while m_page is alive.
    DicomViewerWidgetState *state() const { return m_page->state(); }
    void openWithImage(bool annotate = true);
    QPointF viewerPoint(QPointF image) const;
    void press(QPointF from, QPointF to, qint64 pointer = 0);  // a drag in viewer points
    void tap(QPointF at, qint64 pointer = 0);
    AnnotationToolbar *toolbar() const { return state()->annotations().annotationToolbar(); }
    TextInputDialog *dialog() const { return m_page->findChild<TextInputDialog *>(); }

    // Owns the window, the page and the fake channel; resetting it tears them all down.
    std::unique_ptr<ViewerHarness> m_env;
    // Points into m_env, so it must not be used once m_env is reset.
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    // A QPointer, so it turns null when the page is destroyed; tests that close the page wait on
    // exactly that.
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerAnnotations::init()
{
    // The harness runs on the fake channel and receives m_page's address, which is how m_page
    // comes to hold the page it opens.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    // Gives any freeMprVolume request from the page an empty reply.
    m_fake->replyWith(QStringLiteral("freeMprVolume"), QVariant());
    // The viewer points the tests hard-code, such as (100, 450) to (800, 450), assume this 900 by
    // 1000 window.
    m_env->window()->resize(900, 1000);
    m_env->window()->activateWindow();
    // Focus and key tests depend on an active window, so setup fails here if activation never
    // arrives.
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
}

void TestViewerAnnotations::cleanup()
{
    // Destroying the harness closes the page between tests; m_fake is cleared because it pointed
    // into it.
    m_env.reset();
    m_fake = nullptr;
}

// Opens an empty page, puts the test image and the UID "1.2.3" straight into the model and
// rebuilds; the save test later loads annotations under that same UID.
void TestViewerAnnotations::openWithImage(bool annotate)
{
    QVERIFY(m_env->openEmpty());
    state()->_model->currentImage = testImage();
    state()->_model->sopInstanceUid = QStringLiteral("1.2.3");
    state()->build();
    // One event-loop turn lets the layout size the viewer, which the next check and every
    // viewerPoint call need.
    QTest::qWait(1);
    QVERIFY(!state()->viewerLayout()._viewerSize.isEmpty());
    // Turns annotation mode on by default; pass false for a page that has it off.
    if (annotate) state()->annotations()._toggleAnnotation();
}

QPointF TestViewerAnnotations::viewerPoint(QPointF image) const
{
    // Maps an image point to a viewer point: scale by fit.scale, offset by fit.rect's top-left,
    // then apply the transformation controller's current value. With a scale of 10 and a top-left
    // of (20, 0), image (10, 10) becomes (120, 100) before that last step.
    const ViewerGeometry::ContainFit fit =
        ViewerGeometry::containFit(QSizeF(state()->_model->currentImage->size()), state()->viewerLayout()._viewerSize);
    return state()->viewerLayout()._transformationController->value().map(fit.rect.topLeft() + image * fit.scale);
}

void TestViewerAnnotations::press(QPointF from, QPointF to, qint64 pointer)
{
    // A drag with one pointer id: down, a move to the midpoint, a move to the end, then up. From
    // (300, 300) to (400, 300) the moves go to (350, 300) and (400, 300).
    state()->_onAnnotationPointerDown(pointer, from);
    state()->_onAnnotationPointerMove(pointer, (from + to) / 2);
    state()->_onAnnotationPointerMove(pointer, to);
    state()->_onAnnotationPointerUp(pointer);
}

void TestViewerAnnotations::tap(QPointF at, qint64 pointer)
{
    // Down and up at the same spot with no move, so the gesture never passes the slop.
    state()->_onAnnotationPointerDown(pointer, at);
    state()->_onAnnotationPointerUp(pointer);
}

void TestViewerAnnotations::routing_data()
{
    // The tool set on the model before the events are replayed.
    QTest::addColumn<AnnotationTool>("tool");
    QTest::addColumn<QList<Event>>("events");
    // Always 1 or 2, because the test seeds exactly one mark.
    QTest::addColumn<int>("marks");       // marks on the image afterwards
    QTest::addColumn<bool>("selected");   // the existing mark selected (a tap or drag hit it)
    QTest::addColumn<bool>("moved");      // the existing mark moved
    QTest::addColumn<int>("angleTaps");
    // Viewer points: the existing mark is a long line across the middle
    // of the image (added in the test at y = 450 viewer).
    const QPointF a(450, 450);
    using E = Event;
    // Short alias so the two select-tool rows fit on a line.
    const auto T = AnnotationTool::select;
    // 7.9 px under the slop is still a tap: the mark is selected and not moved. Together with the
    // next row this puts the threshold at 8 px.
    QTest::newRow("7.9 px then up: a tap") << T << QList<E>{{E::down, 0, a}, {E::move, 0, a + QPointF(7.9, 0)}, {E::up, 0, {}}}
                                          << 1 << true << false << 0;
    // A move of exactly 8 px counts as a drag, and the mark under it both moves and is selected.
    QTest::newRow("8 px: a drag that moves") << T << QList<E>{{E::down, 0, a}, {E::move, 0, a + QPointF(0, 8)}, {E::up, 0, {}}}
                                            << 1 << true << true << 0;
    // The line tool commits nothing without a move, so only the seeded mark remains.
    QTest::newRow("line tool tap: nothing")
        << AnnotationTool::line << QList<E>{{E::down, 0, {300, 300}}, {E::up, 0, {}}} << 1 << false << false << 0;
    // The drag commits a second mark; routing then expects index 1 selected, not 0.
    QTest::newRow("line tool drag: a line")
        << AnnotationTool::line << QList<E>{{E::down, 0, {300, 300}}, {E::move, 0, {400, 330}}, {E::up, 0, {}}} << 2
        << true << false << 0;
    // The angle tool ignores a drag and records no pending tap for it.
    QTest::newRow("angle drag: nothing, no tap")
        << AnnotationTool::angle << QList<E>{{E::down, 0, {300, 300}}, {E::move, 0, {400, 330}}, {E::up, 0, {}}} << 1
        << false << false << 0;
    // A single tap leaves one pending point and no mark yet.
    QTest::newRow("angle tap: one pending")
        << AnnotationTool::angle << QList<E>{{E::down, 0, {300, 300}}, {E::up, 0, {}}} << 1 << false << false << 1;
    // A drag with the text tool opens no dialog and adds no mark.
    QTest::newRow("text drag: nothing")
        << AnnotationTool::text << QList<E>{{E::down, 0, {300, 300}}, {E::move, 0, {400, 330}}, {E::up, 0, {}}} << 1
        << false << false << 0;
    // Pointer 1 is down first and is followed; pointer 2's down, move and up over the mark are
    // ignored, so the mark stays where it is. The new line is drawn at y 300.
    QTest::newRow("second pointer ignored")
        << AnnotationTool::line
        << QList<E>{{E::down, 1, {300, 300}}, {E::down, 2, a}, {E::move, 2, a + QPointF(0, 50)}, {E::up, 2, {}},
                    {E::move, 1, {400, 300}}, {E::up, 1, {}}}
        << 2 << true << false << 0;
    // A cancel releases pointer 1 and drops its shape, so pointer 2 is followed and draws the only
    // new line, at y 600.
    QTest::newRow("after a cancel the next pointer is followed")
        << AnnotationTool::line
        << QList<E>{{E::down, 1, {300, 300}}, {E::move, 1, {350, 300}}, {E::cancel, 1, {}}, {E::down, 2, {300, 600}},
                    {E::move, 2, {400, 600}}, {E::up, 2, {}}}
        << 2 << true << false << 0;
}

void TestViewerAnnotations::routing()
{
    QFETCH(AnnotationTool, tool);
    QFETCH(QList<Event>, events);
    QFETCH(int, marks);
    QFETCH(bool, selected);
    QFETCH(bool, moved);
    QFETCH(int, angleTaps);
    openWithImage();
    // Converts the two ends of a horizontal viewer segment at y 450 into image coordinates, so the
    // seeded mark passes under the point a of the data rows.
    const QPointF left = state()->annotations()._screenToImage({100, 450});
    const QPointF right = state()->annotations()._screenToImage({800, 450});
    DrawnPathPtr existing = line(left, right);
    // Appends through setMarks rather than editing the list in place, so the layer takes the new
    // list.
    state()->annotations().layer().setMarks(state()->annotations().layer().paths() + DrawnPathList{existing});
    // Set on the model directly, bypassing the toolbar.
    state()->_model->currentTool = tool;
    for (const Event &e : events) {
        switch (e.kind) {
        case Event::down: state()->_onAnnotationPointerDown(e.pointer, e.pos); break;
        case Event::move: state()->_onAnnotationPointerMove(e.pointer, e.pos); break;
        case Event::up: state()->_onAnnotationPointerUp(e.pointer); break;
        case Event::cancel: state()->_onAnnotationPointerCancel(e.pointer); break;
        }
    }
    // Checked first, because the selection expectation depends on how many marks there are.
    QCOMPARE(state()->annotations().layer().paths().size(), marks);
    // Mark 0 can be selected only when nothing new was drawn, since a committed line takes the
    // selection.
    QCOMPARE(state()->annotations().layer().selection().contains(0), selected && marks == 1);
    if (marks == 2) {
        // The new line is drawn by the followed pointer alone, and selected.
        QCOMPARE(state()->annotations().layer().selection(), IndexSet{1});
        QCOMPARE(state()->annotations().layer().paths()[1]->points.size(), 2);
        // Both values are image y coordinates, so equality would mean the line followed the
        // ignored pointer at y 450.
        QVERIFY(state()->annotations().layer().paths()[1]->points.first().y() != existing->points.first().y());
    }
    // existing is the same object the layer holds, so a move changes its points in place;
    // comparing against left detects any move.
    QCOMPARE(existing->points.first() != left, moved);
    QCOMPARE(state()->annotations().layer().gesture().angleTaps().size(), angleTaps);
    // No row may open a dialog, including the text drag.
    QVERIFY(!dialog());
    // Each script ends with up or cancel, so no pointer may be left active.
    QVERIFY(!state()->pointerGesture().activePointer());
}

void TestViewerAnnotations::mouse_synthesisedFromTouchIsNotASecondPointer()
{
    openWithImage();
    state()->_model->currentTool = AnnotationTool::line;
    // Events go to the canvas itself, so the widget's own mouse handling is under test.
    ImageCanvas *canvas = state()->viewerLayout().views().area->image->canvas;
    // Sends a left-button mouse event with the given source; release passes NoButton, because the
    // button that changed is no longer held.
    const auto send = [&](QEvent::Type type, QPointF pos, Qt::MouseButtons buttons, Qt::MouseEventSource source) {
        QMouseEvent event(type, pos, pos, canvas->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier, source);
        QApplication::sendEvent(canvas, &event);
    };
    // Mouse events marked as synthesised by the system or by Qt must draw nothing, whichever
    // source marks them.
    for (Qt::MouseEventSource source : {Qt::MouseEventSynthesizedBySystem, Qt::MouseEventSynthesizedByQt}) {
        send(QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton, source);
        send(QEvent::MouseMove, {400, 320}, Qt::LeftButton, source);
        send(QEvent::MouseButtonRelease, {400, 320}, Qt::NoButton, source);
    }
    QVERIFY(state()->annotations().layer().paths().isEmpty());
    // They must not leave an active pointer either, or a later real pointer would be treated as a
    // second one and ignored.
    QVERIFY(!state()->pointerGesture().activePointer());
    // The real mouse draws.
    send(QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton, Qt::MouseEventNotSynthesized);
    send(QEvent::MouseMove, {400, 320}, Qt::LeftButton, Qt::MouseEventNotSynthesized);
    send(QEvent::MouseButtonRelease, {400, 320}, Qt::NoButton, Qt::MouseEventNotSynthesized);
    QCOMPARE(state()->annotations().layer().paths().size(), 1);
}

void TestViewerAnnotations::drawing_commitsAndSchedulesTheSave()
{
    openWithImage();
    // Seeds the redo stack so that the commit can be seen to clear it.
    state()->annotations().layer().setRedoStack(state()->annotations().layer().redoStack() + DrawnPathList{line({0, 0}, {1, 1})});
    state()->_model->currentTool = AnnotationTool::rectangle;
    // Colour and width are read from the model when the mark is created and are expected on the
    // committed mark.
    state()->_model->annotationColor = 0xFF2196F3;
    state()->_model->strokeWidth = 5;
    const QPointF from = viewerPoint({10, 10});
    state()->_onAnnotationPointerDown(0, from);
    state()->_onAnnotationPointerMove(0, viewerPoint({20, 15}));
    state()->_onAnnotationPointerMove(0, viewerPoint({30, 20}));
    // While drawing: the shape keeps two points and the lens follows.
    QVERIFY(state()->annotations().layer().gesture().currentPath());
    // A rectangle keeps only its start and its latest point, not every move.
    QCOMPARE(state()->annotations().layer().gesture().currentPath()->points.size(), 2);
    QVERIFY(state()->viewerLayout().views().area->image->lens->isVisible());
    // The magnifier focuses on the image position of the latest move.
    QCOMPARE(*state()->viewerLayout()._magnifierFocus, state()->annotations()._screenToImage(viewerPoint({30, 20})));
    state()->_onAnnotationPointerUp(0);

    QCOMPARE(state()->annotations().layer().paths().size(), 1);
    const DrawnPath &rect = *state()->annotations().layer().paths().first();
    QCOMPARE(rect.tool, AnnotationTool::rectangle);
    QCOMPARE(rect.color, 0xFF2196F3u);
    QCOMPARE(rect.strokeWidth, 5.0);
    QCOMPARE(rect.points.size(), 2);
    // Viewer to image conversion round-trips: the down point gives image (10, 10) again, within
    // 1e-6.
    QVERIFY(QLineF(rect.points[0], QPointF(10, 10)).length() < 1e-6);
    QVERIFY(QLineF(rect.points[1], QPointF(30, 20)).length() < 1e-6);
    QVERIFY(state()->annotations().layer().redoStack().isEmpty());
    QCOMPARE(state()->annotations().layer().selection(), IndexSet{0});
    // After a commit the tool falls back to select, so the new mark can be moved at once.
    QCOMPARE(state()->_model->currentTool, AnnotationTool::select);
    QVERIFY(!state()->annotations().layer().gesture().currentPath());
    QVERIFY(!state()->viewerLayout().views().area->image->lens->isVisible());
    // A commit stores the marks locally at once, with source "local", a copy of the list and a
    // timestamp, while the persistent save waits on the timer.
    QCOMPARE(state()->persistence()._annotationSource, std::optional<QString>(QStringLiteral("local")));
    QCOMPARE(state()->persistence()._localPaths, state()->annotations().layer().paths());
    QVERIFY(state()->persistence()._localSavedAt);
    QVERIFY(state()->annotations().layer().isDirty());
    QVERIFY(state()->annotations().layer().saveTimer()->isActive());
    // 2000 ms is the debounce that the save test below measures.
    QCOMPARE(state()->annotations().layer().saveTimer()->interval(), 2000);
    // The painter shows it selected.
    QCOMPARE(state()->viewerLayout().views().area->image->canvas->painter().selectedIndices, IndexSet{0});
}

void TestViewerAnnotations::drawing_onePointShapeAndFreehand()
{
    openWithImage();
    state()->_model->currentTool = AnnotationTool::arrow;
    // Drives the input handler's pan start and end directly, with no move, to show that an arrow
    // still commits as a single point.
    state()->annotations().input()._onPanStart(viewerPoint({5, 5}));
    state()->annotations().input()._onPanEnd();
    QCOMPARE(state()->annotations().layer().paths().size(), 1);
    QCOMPARE(state()->annotations().layer().paths().first()->points.size(), 1);

    state()->_model->currentTool = AnnotationTool::freehand;
    state()->_onAnnotationPointerDown(0, viewerPoint({10, 10}));
    // Five moves of 3 image px each. The expected 1 + 5 - 0 means none of them is dropped for
    // lying within the slop, so it relies on one 3 px image step being wide enough in viewer
    // points at this window size.
    for (int i = 1; i <= 5; ++i) state()->_onAnnotationPointerMove(0, viewerPoint({10.0 + 3 * i, 10}));
    state()->_onAnnotationPointerUp(0);
    QCOMPARE(state()->annotations().layer().paths().size(), 2);
    // The down point, then every move from the one that crossed the slop.
    QCOMPARE(state()->annotations().layer().paths().last()->points.size(), 1 + 5 - 0);
}

void TestViewerAnnotations::cancel_dropsShapeAndMarqueeKeepsAMove()
{
    openWithImage();
    state()->_model->currentTool = AnnotationTool::line;
    // A cancel in the middle of a line drag drops the shape and leaves the layer clean.
    state()->_onAnnotationPointerDown(0, {300, 300});
    state()->_onAnnotationPointerMove(0, {400, 300});
    state()->_onAnnotationPointerCancel(0);
    QVERIFY(!state()->annotations().layer().gesture().currentPath());
    QVERIFY(state()->annotations().layer().paths().isEmpty());
    QVERIFY(!state()->annotations().layer().isDirty());

    // A marquee goes, the selection it made stays as it was before.
    DrawnPathPtr mark = line(state()->annotations()._screenToImage({100, 450}), state()->annotations()._screenToImage({800, 450}));
    // Seeds one long mark at viewer y 450 for the marquee and move checks.
    state()->annotations().layer().setMarks(state()->annotations().layer().paths() + DrawnPathList{mark});
    state()->_model->currentTool = AnnotationTool::select;
    // Down at y 700, away from the mark, with the select tool, so the 14 px move starts a marquee.
    state()->_onAnnotationPointerDown(0, {300, 700});
    state()->_onAnnotationPointerMove(0, {310, 710});
    QVERIFY(state()->annotations().layer().gesture().marqueeStart());
    QVERIFY(state()->viewerLayout().views().area->image->canvas->painter().marqueeRect);
    // The cancel clears both marquee corners and the painted rectangle and marks nothing dirty.
    state()->_onAnnotationPointerCancel(0);
    QVERIFY(!state()->annotations().layer().gesture().marqueeStart() && !state()->annotations().layer().gesture().marqueeEnd());
    QVERIFY(!state()->viewerLayout().views().area->image->canvas->painter().marqueeRect);
    QVERIFY(!state()->annotations().layer().isDirty());

    // A move made so far stays and is saved.
    const QPointF before = mark->points.first();
    // Down on the mark and a 30 px move drags it; the cancel keeps the offset made so far.
    state()->_onAnnotationPointerDown(0, {450, 450});
    state()->_onAnnotationPointerMove(0, {450, 480});
    state()->_onAnnotationPointerCancel(0);
    QVERIFY(mark->points.first() != before);
    QVERIFY(state()->annotations().layer().isDirty());
    // -1 means no mark is being dragged any more.
    QCOMPARE(state()->annotations().layer().gesture().activeDrag(), -1);
    // The next pointer is followed.
    tap({450, 450}, 3);
    // Pointer id 3 is followed after the cancel; its tap falls on the mark the drag had selected
    // and toggles it off.
    QVERIFY(state()->annotations().layer().selection().isEmpty());  // the tap toggled the selected mark off
}

void TestViewerAnnotations::angle_threeTapsAndToggleDropsPending()
{
    openWithImage();
    state()->_model->currentTool = AnnotationTool::angle;
    // Two taps stay pending, and the hint telling the user to place the third is shown.
    tap(viewerPoint({10, 30}));
    tap(viewerPoint({20, 20}));
    QCOMPARE(state()->annotations().layer().gesture().angleTaps().size(), 2);
    QVERIFY(state()->viewerLayout().views().area->image->angleHint->isVisible());
    // Turning annotation mode off and on drops the pending taps and resets the tool to select.
    state()->annotations()._toggleAnnotation();
    state()->annotations()._toggleAnnotation();
    QVERIFY(state()->annotations().layer().gesture().angleTaps().isEmpty());
    QCOMPARE(state()->_model->currentTool, AnnotationTool::select);
    // Turned off and on while a pointer is down: the next pointer is followed.
    state()->_onAnnotationPointerDown(0, {300, 300});
    // Toggling while pointer 0 is still down must release it, or pointer 5 below would be ignored
    // as a second pointer.
    state()->annotations()._toggleAnnotation();
    state()->annotations()._toggleAnnotation();
    state()->_model->currentTool = AnnotationTool::line;
    press({300, 300}, {400, 300}, 5);
    QCOMPARE(state()->annotations().layer().paths().size(), 1);
    // Empties the layer so the angle commit below is mark 0.
    state()->annotations().layer().setMarks({});

    state()->_model->currentTool = AnnotationTool::angle;
    // Seeded redo entry, to show the angle commit clears it.
    state()->annotations().layer().setRedoStack(state()->annotations().layer().redoStack() + DrawnPathList{line({0, 0}, {1, 1})});
    const QList<QPointF> taps{{10, 30}, {20, 20}, {40, 25}};
    // The third tap commits an angle whose three points are the tapped image points in tap order.
    for (const QPointF &p : taps) tap(viewerPoint(p));
    QCOMPARE(state()->annotations().layer().paths().size(), 1);
    const DrawnPath &angle = *state()->annotations().layer().paths().first();
    QCOMPARE(angle.tool, AnnotationTool::angle);
    QCOMPARE(angle.points.size(), 3);
    for (int i = 0; i < 3; ++i) QVERIFY(QLineF(angle.points[i], taps[i]).length() < 1e-6);
    QVERIFY(state()->annotations().layer().gesture().angleTaps().isEmpty());
    QVERIFY(state()->annotations().layer().redoStack().isEmpty());
    QCOMPARE(state()->annotations().layer().selection(), IndexSet{0});
    QCOMPARE(state()->_model->currentTool, AnnotationTool::select);
    QVERIFY(state()->annotations().layer().isDirty());
    // The hint goes away once the pending taps are used up.
    QVERIFY(!state()->viewerLayout().views().area->image->angleHint->isVisible());
}

void TestViewerAnnotations::text_enterAddCancelEmpty()
{
    openWithImage();
    // Opens the text dialog at an image point. The tool is set again on each call because a commit
    // returns it to select, and the wait is needed because the dialog appears after the tap.
    // qFatal stops the whole run if no dialog appears, since QVERIFY cannot be used in a lambda
    // that returns a pointer.
    const auto ask = [&](QPointF at) {
        state()->_model->currentTool = AnnotationTool::text;
        tap(viewerPoint(at));
        if (!QTest::qWaitFor([&] { return dialog() && dialog()->isVisible(); })) qFatal("no text dialog");
        return dialog();
    };
    // Enter submits with the size chosen on the slider.
    TextInputDialog *d = ask({10, 10});
    QCOMPARE(d->windowTitle(), QStringLiteral("Add Text"));
    QCOMPARE(d->field()->placeholderText(), QStringLiteral("Enter annotation text..."));
    QTRY_VERIFY(d->field()->hasFocus());
    // A fresh dialog starts at 16, the default start size.
    QCOMPARE(d->fontSize(), 16.0);
    QCOMPARE(d->sizeLabel()->text(), QStringLiteral("16"));
    // Two slider steps up take the size from 16 to 24; the label and the field's pixel font follow
    // the slider.
    d->slider()->setValue(d->slider()->value() + 2);
    QCOMPARE(d->sizeLabel()->text(), QStringLiteral("24"));
    QCOMPARE(d->field()->font().pixelSize(), 24);
    QTest::keyClicks(d->field(), QStringLiteral("Lesion"));
    saveShot(d, QStringLiteral("annotations_text_dialog"));
    QTest::keyClick(d->field(), Qt::Key_Return);
    // Waited for, since the mark is added after the key press has been processed.
    QTRY_COMPARE(state()->annotations().layer().paths().size(), 1);
    const DrawnPath &text = *state()->annotations().layer().paths().first();
    QCOMPARE(text.tool, AnnotationTool::text);
    QCOMPARE(text.text, std::optional<QString>(QStringLiteral("Lesion")));
    QCOMPARE(text.fontSize, 24.0);
    QCOMPARE(text.points.size(), 1);
    // The text is anchored at the tapped image point, within 1e-6.
    QVERIFY(QLineF(text.points.first(), QPointF(10, 10)).length() < 1e-6);
    QCOMPARE(state()->_model->currentTool, AnnotationTool::select);
    QCOMPARE(state()->annotations().layer().selection(), IndexSet{0});
    // The dialog closes after one Enter, so the count of one above is final.
    QTRY_VERIFY(!dialog());  // one Enter, one mark

    // "Add".
    d = ask({30, 30});
    // Submitting with the button uses the dialog's own size, which is back at 16; the earlier
    // slider change does not carry over.
    QTest::keyClicks(d->field(), QStringLiteral("B"));
    QTest::mouseClick(d->addButton(), Qt::LeftButton);
    QTRY_COMPARE(state()->annotations().layer().paths().size(), 2);
    QCOMPARE(state()->annotations().layer().paths().last()->fontSize, 16.0);

    // "Cancel", Escape and an empty text add nothing.
    d = ask({30, 30});
    // Cancel, Escape and an empty Add each close the dialog without a mark.
    QTest::keyClicks(d->field(), QStringLiteral("C"));
    QTest::mouseClick(d->cancelButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog());
    d = ask({30, 30});
    QTest::keyClick(d->field(), Qt::Key_Escape);
    QTRY_VERIFY(!dialog());
    d = ask({30, 30});
    QTest::mouseClick(d->addButton(), Qt::LeftButton);
    QTRY_VERIFY(!dialog());
    // Gives any late commit time to land before the count is checked.
    QTest::qWait(10);
    QCOMPARE(state()->annotations().layer().paths().size(), 2);

    // The font-size menu without a selection sets where the dialog starts.
    state()->annotations().layer().clearSelection();
    // With the text tool and a rebuild, the font control appears even though nothing is selected.
    state()->_model->currentTool = AnnotationTool::text;
    state()->build();
    QVERIFY(toolbar()->fontFace()->isVisible());
    toolbar()->openFontMenu();
    QTRY_VERIFY(toolbar()->openMenu() && toolbar()->openMenu()->isVisible());
    QWidget *entry = toolbar()->openMenu()->findChild<QWidget *>(QStringLiteral("font_32pt"));
    QVERIFY(entry);
    // With no selected text, the chosen size only sets where the next dialog starts.
    QTest::mouseClick(entry, Qt::LeftButton);
    QCOMPARE(state()->annotations().textDialogStartSize(), 32.0);
    d = ask({30, 30});
    QCOMPARE(d->fontSize(), 32.0);
    // Closes it without adding a mark.
    d->reject();
}

void TestViewerAnnotations::text_pageClosedOrFileChangedWhileOpen()
{
    openWithImage();
    state()->_model->currentTool = AnnotationTool::text;
    tap(viewerPoint({10, 10}));
    QTRY_VERIFY(dialog());
    QPointer<TextInputDialog> d = dialog();
    QTest::keyClicks(d->field(), QStringLiteral("late"));
    // Another file opens while the dialog is open: its answer goes nowhere.
    m_fake->hold(QStringLiteral("loadDicomFile"));
    // With loadDicomFile held on the fake, another file's load begins while the dialog is still
    // open.
    state()->_loadDicomFile(QStringLiteral("/data/other.dcm"));
    // The answer comes after the file change, so it must add nothing; the dialog still goes away.
    d->accept();
    QTRY_VERIFY(!d);
    QVERIFY(state()->annotations().layer().paths().isEmpty());

    // The page closes while it is open: nothing added, nothing crashes.
    m_fake->release();
    // Releasing the held call first lets the old page's load finish before the page is deleted.
    m_page->deleteLater();
    QTRY_VERIFY(!m_page);
    // openEmpty is expected to put a new page in m_page, after which the dialog is opened on it.
    openWithImage();
    state()->_model->currentTool = AnnotationTool::text;
    tap(viewerPoint({10, 10}));
    QTRY_VERIFY(dialog());
    d = dialog();
    // Popping the route closes the page, and the dialog goes with it.
    m_env->router()->pop();
    QTRY_VERIFY(!m_page);
    QTRY_VERIFY(!d);
    // Extra event-loop time so queued work touching the dead page or dialog runs while the test is
    // still watching.
    QTest::qWait(20);
}

void TestViewerAnnotations::text_doubleClickTogglesFullscreenWithoutADialog()
{
    openWithImage();
    state()->_model->currentTool = AnnotationTool::text;
    ImageCanvas *canvas = state()->viewerLayout().views().area->image->canvas;
    const QPoint at = viewerPoint({10, 10}).toPoint();
    // The system double-click interval, used to keep the two rounds of clicks apart.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // In and out again: each double click toggles fullscreen and adds nothing.
    for (const bool fullscreen : {true, false}) {
        // A click, a double click and a release at the same spot, as a user's double click
        // arrives.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, at);
        QTest::mouseDClick(canvas, Qt::LeftButton, {}, at);
        QTest::mouseRelease(canvas, Qt::LeftButton, {}, at);
        QCOMPARE(state()->_model->isFullscreen, fullscreen);
        // Waits past the interval, so a click held back as a possible first click would have
        // opened its dialog by now.
        QTest::qWait(interval + 50);
        // No dialog from the click that began the double click, and no mark.
        QVERIFY(!dialog());
        QVERIFY(state()->annotations().layer().paths().isEmpty());
    }
    // One click still asks for the text.
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at);
    // After the rounds, a lone click still opens the dialog.
    QTRY_VERIFY(dialog() && dialog()->isVisible());
    dialog()->reject();
    QTRY_VERIFY(!dialog());
}

void TestViewerAnnotations::selection_tapHandleDragAndMarquee()
{
    openWithImage();
    // Marks in image coordinates: 0 runs along y 10 from x 5 to 25, 1 along y 10 from x 35 to 55,
    // 2 along y 40 from x 5 to 55.
    DicomViewerWidgetState *s = state();
    s->annotations().layer().setMarks(s->annotations().layer().paths() + DrawnPathList{line({5, 10}, {25, 10}), line({35, 10}, {55, 10}), line({5, 40}, {55, 40})});
    // Taps toggle; empty space clears.
    tap(viewerPoint({15, 10}));
    // Taps on two different marks add both to the selection.
    tap(viewerPoint({45, 10}));
    QCOMPARE(s->annotations().layer().selection(), (IndexSet{0, 1}));
    // A second tap on mark 0 toggles it off.
    tap(viewerPoint({15, 10}));
    QCOMPARE(s->annotations().layer().selection(), IndexSet{1});
    // A tap on a handle of a selected mark: no change.
    tap(viewerPoint({55, 10}));
    // (55, 10) is an end of the selected mark 1, a handle, so the tap leaves the selection alone.
    QCOMPARE(s->annotations().layer().selection(), IndexSet{1});
    // (30, 25) lies between the marks and clears the selection.
    tap(viewerPoint({30, 25}));
    QVERIFY(s->annotations().layer().selection().isEmpty());

    // Dragging an unselected mark: it alone, moved; no marquee.
    s->annotations().layer().setSelection({1});
    // Dragging unselected mark 0 by 10 image px replaces the selection {1} with {0} and moves it,
    // so (5, 10) becomes (5, 20).
    press(viewerPoint({15, 10}), viewerPoint({15, 20}));
    QCOMPARE(s->annotations().layer().selection(), IndexSet{0});
    QVERIFY(QLineF(s->annotations().layer().paths()[0]->points[0], QPointF(5, 20)).length() < 1e-6);
    QVERIFY(s->annotations().layer().isDirty());
    // Dragging a selected one moves the selection together.
    s->annotations().layer().setSelection({0, 2});
    // The press hits selected mark 2, so both selected marks move 4 px down: mark 0 to (5, 24),
    // mark 2 to (5, 44), and unselected mark 1 stays.
    press(viewerPoint({30, 40}), viewerPoint({30, 44}));
    QVERIFY(QLineF(s->annotations().layer().paths()[0]->points[0], QPointF(5, 24)).length() < 1e-6);
    QVERIFY(QLineF(s->annotations().layer().paths()[2]->points[0], QPointF(5, 44)).length() < 1e-6);
    QVERIFY(QLineF(s->annotations().layer().paths()[1]->points[0], QPointF(35, 10)).length() < 1e-6);
    // A handle drag moves that end alone.
    s->annotations().layer().setSelection({1});
    // The drag starts on mark 1's handle at (55, 10) and moves that end alone to (60, 5).
    press(viewerPoint({55, 10}), viewerPoint({60, 5}));
    QVERIFY(QLineF(s->annotations().layer().paths()[1]->points[1], QPointF(60, 5)).length() < 1e-6);
    QVERIFY(QLineF(s->annotations().layer().paths()[1]->points[0], QPointF(35, 10)).length() < 1e-6);

    // A marquee replaces the selection in list order and saves nothing.
    s->annotations().layer().setDirty(false);
    // Resets the dirty flag and the timer, so that any save the marquee scheduled would show.
    s->annotations().layer().saveTimer()->stop();
    s->annotations().layer().setSelection({1});
    // The marquee starts near the bottom-right corner, and the 8 viewer px move up passes the
    // slop.
    s->_onAnnotationPointerDown(0, viewerPoint({62, 47}));
    s->_onAnnotationPointerMove(0, viewerPoint({62, 47}) + QPointF(0, -8));
    // The selection is replaced as soon as the marquee exists, even while it crosses no mark.
    QCOMPARE(s->annotations().layer().selection(), IndexSet{});  // a thin band crossing nothing
    // Spanning x 1 to 62 and y 15 to 47 takes mark 0 (now at y 24) and mark 2 (at y 44), but not
    // mark 1, which reaches up to y 5.
    s->_onAnnotationPointerMove(0, viewerPoint({1, 15}));
    QCOMPARE(s->annotations().layer().selection(), (IndexSet{0, 2}));
    QVERIFY(s->viewerLayout().views().area->image->canvas->painter().marqueeRect);
    saveShot(m_env->window(), QStringLiteral("annotations_marquee"));
    s->_onAnnotationPointerUp(0);
    QVERIFY(!s->annotations().layer().gesture().marqueeStart());
    // Changing the selection alone leaves nothing to save.
    QVERIFY(!s->annotations().layer().isDirty());
    QVERIFY(!s->annotations().layer().saveTimer()->isActive());
}

void TestViewerAnnotations::input_ignoredWhileLoadingAndEndedByAnotherFile()
{
    openWithImage();
    DicomViewerWidgetState *s = state();
    // While loading, pointer input is ignored, so a full line drag adds nothing.
    s->_model->isLoading = true;
    s->_model->currentTool = AnnotationTool::line;
    press({300, 300}, {400, 300});
    QVERIFY(s->annotations().layer().paths().isEmpty());
    s->_model->isLoading = false;

    // A drag running when another file opens ends with it.
    s->annotations().layer().setMarks(s->annotations().layer().paths() + DrawnPathList{line({5, 10}, {55, 10})});
    s->_model->currentTool = AnnotationTool::select;
    // A move of 10 image px from the middle of the mark starts a drag of mark 0.
    s->_onAnnotationPointerDown(0, viewerPoint({30, 10}));
    s->_onAnnotationPointerMove(0, viewerPoint({30, 20}));
    QCOMPARE(s->annotations().layer().gesture().activeDrag(), 0);
    // Adds a pending angle tap, so the reset can be seen to clear it as well.
    s->annotations().layer().gesture().setAngleTaps(s->annotations().layer().gesture().angleTaps() + QList<QPointF>{QPointF(1, 1)});
    m_fake->hold(QStringLiteral("loadDicomFile"));
    // Starting another file's load, held on the fake, has to end the pointer gesture and every
    // piece of layer gesture state.
    s->_loadDicomFile(QStringLiteral("/data/next.dcm"));
    QVERIFY(!s->pointerGesture().activePointer() && !s->pointerGesture().downPosition() && !s->pointerGesture().isDragging());
    QCOMPARE(s->annotations().layer().gesture().activeDrag(), -1);
    QVERIFY(s->annotations().layer().gesture().angleTaps().isEmpty() && !s->annotations().layer().gesture().marqueeStart() && !s->annotations().layer().gesture().currentPath());
    // The next image's mark is not moved by the old pointer's moves.
    s->_model->currentImage = testImage();
    s->_model->isLoading = false;
    // A mark for the next image, at the same place as the old one.
    DrawnPathPtr next = line({5, 10}, {55, 10});
    s->annotations().layer().setMarks(s->annotations().layer().paths() + DrawnPathList{next});
    // Move and up from the old pointer 0 must not drag the new mark.
    s->_onAnnotationPointerMove(0, viewerPoint({30, 40}));
    s->_onAnnotationPointerUp(0);
    QCOMPARE(next->points.first(), QPointF(5, 10));
    // Lets the held load finish before cleanup.
    m_fake->release();
}

void TestViewerAnnotations::toolbar_toolsCommandsAndMenus()
{
    openWithImage();
    DicomViewerWidgetState *s = state();
    QVERIFY(toolbar() && toolbar()->isVisible());
    // Ten tool buttons, in this order, with Select first and selected.
    QCOMPARE(toolbar()->toolButtons().size(), 10);
    QStringList labels;
    for (ToolButton *b : toolbar()->toolButtons()) labels << b->label();
    QCOMPARE(labels, (QStringList{"Select", "Free", "Line", "Arrow", "Rect", "Ellipse", "M.Circle", "Text", "Ruler",
                                  "Angle"}));
    QVERIFY(toolbar()->toolButtons().first()->selected());
    // With no marks, undo, clear and upload are disabled.
    QVERIFY(!toolbar()->undoButton()->enabledState());
    QVERIFY(!toolbar()->clearButton()->enabledState());
    QVERIFY(!toolbar()->uploadButton()->enabledState());
    QCOMPARE(toolbar()->uploadButton()->toolTip(), QStringLiteral("Upload to PACS"));
    // A disabled button's icon is white at alpha 61.
    QCOMPARE(toolbar()->undoButton()->iconColor().rgba(), QColor(255, 255, 255, 61).rgba());
    QVERIFY(!toolbar()->deleteButton()->isVisible());
    QVERIFY(!toolbar()->fontFace()->isVisible());
    QVERIFY(!toolbar()->selectionLabel()->isVisible());

    s->annotations().layer().setMarks(s->annotations().layer().paths() + DrawnPathList{line({5, 10}, {25, 10})});
    DrawnPathPtr text = makeDrawnPath(AnnotationTool::text, 0xFFF44336, 3, QStringLiteral("T"));
    text->points << QPointF(30, 30);
    s->annotations().layer().setMarks(s->annotations().layer().paths() + DrawnPathList{text});
    // Index 9 matches no mark, so the label below counts two selected.
    s->annotations().layer().setSelection({0, 1, 9});  // a stale index counts for nothing
    // The toolbar reflects the layer only after a rebuild.
    s->build();
    QVERIFY(toolbar()->undoButton()->enabledState());
    QVERIFY(toolbar()->uploadButton()->enabledState());
    QCOMPARE(toolbar()->uploadButton()->iconColor(), QColor::fromRgba(0xFF03A9F4));
    QVERIFY(toolbar()->deleteButton()->isVisible());
    QCOMPARE(toolbar()->deleteButton()->iconColor(), QColor::fromRgba(0xFFF44336));
    // The font control shows because a text mark is among the selected marks.
    QVERIFY(toolbar()->fontFace()->isVisible());
    QVERIFY(toolbar()->selectionLabel()->isVisible());
    QCOMPARE(toolbar()->selectionLabel()->text(),
             QStringLiteral("2 selected  \u2022  Tap to toggle  \u2022  Drag to move/resize"));
    // MPR mode disables upload even when there are marks.
    s->_model->mprMode = true;
    s->build();
    QVERIFY(!toolbar()->uploadButton()->enabledState());
    s->_model->mprMode = false;
    s->build();

    // "Select" keeps the selection, another tool clears it.
    QTest::mouseClick(toolbar()->toolButtons()[0], Qt::LeftButton);
    // Clicking Select keeps the whole selection, including the stale index.
    QCOMPARE(s->annotations().layer().selection(), (IndexSet{0, 1, 9}));
    // A font size on a line and a text changes the text only.
    toolbar()->openFontMenu();
    QTRY_VERIFY(toolbar()->openMenu());
    saveShot(toolbar()->openMenu(), QStringLiteral("annotations_font_menu"));
    // With a line and a text selected, 42 pt applies to the text only; the line keeps 16.
    QTest::mouseClick(toolbar()->openMenu()->findChild<QWidget *>(QStringLiteral("font_42pt")), Qt::LeftButton);
    QCOMPARE(text->fontSize, 42.0);
    QCOMPARE(s->annotations().layer().paths()[0]->fontSize, 16.0);
    QVERIFY(s->annotations().layer().isDirty());
    // Colour with a selection recolours it and becomes the new colour.
    toolbar()->openColorMenu();
    QTRY_VERIFY(toolbar()->openMenu() && toolbar()->openMenu()->isVisible());
    saveShot(toolbar()->openMenu(), QStringLiteral("annotations_color_menu"));
    // The colour menu has 12 swatches, each named by its ARGB value in lower-case hex.
    QCOMPARE(toolbar()->openMenu()->findChildren<QWidget *>(QRegularExpression("^swatch_")).size(), 12);
    QTest::mouseClick(toolbar()->openMenu()->findChild<QWidget *>(QStringLiteral("swatch_ff4caf50")), Qt::LeftButton);
    // Picking a swatch closes the menu.
    QTRY_VERIFY(!toolbar()->openMenu());
    QCOMPARE(s->annotations().layer().paths()[0]->color, 0xFF4CAF50u);
    QCOMPARE(text->color, 0xFF4CAF50u);
    // The colour recolours every selected mark and also becomes the model's colour for new marks.
    QCOMPARE(s->_model->annotationColor, 0xFF4CAF50u);
    // Stroke with a selection.
    toolbar()->openStrokeMenu();
    QTRY_VERIFY(toolbar()->openMenu());
    saveShot(toolbar()->openMenu(), QStringLiteral("annotations_stroke_menu"));
    QTest::mouseClick(toolbar()->openMenu()->findChild<QWidget *>(QStringLiteral("stroke_5px")), Qt::LeftButton);
    // The stroke width reaches both the selected line and the model.
    QCOMPARE(s->annotations().layer().paths()[0]->strokeWidth, 5.0);
    QCOMPARE(s->_model->strokeWidth, 5.0);
    saveShot(m_env->window(), QStringLiteral("annotations_toolbar_selection"));

    // Another tool clears the selection; choices then only set new marks' values.
    QTest::mouseClick(toolbar()->toolButtons()[2], Qt::LeftButton);
    // Picking another tool clears the selection and moves the highlight to it.
    QCOMPARE(s->_model->currentTool, AnnotationTool::line);
    QVERIFY(s->annotations().layer().selection().isEmpty());
    QVERIFY(toolbar()->toolButtons()[2]->selected() && !toolbar()->toolButtons()[0]->selected());
    QVERIFY(!toolbar()->fontFace()->isVisible());
    toolbar()->openColorMenu();
    QTRY_VERIFY(toolbar()->openMenu());
    QTest::mouseClick(toolbar()->openMenu()->findChild<QWidget *>(QStringLiteral("swatch_ff2196f3")), Qt::LeftButton);
    QCOMPARE(s->_model->annotationColor, 0xFF2196F3u);
    // With nothing selected, the colour only sets the model; existing marks keep theirs.
    QCOMPARE(s->annotations().layer().paths()[0]->color, 0xFF4CAF50u);
    toolbar()->openStrokeMenu();
    QTRY_VERIFY(toolbar()->openMenu());
    QTest::mouseClick(toolbar()->openMenu()->findChild<QWidget *>(QStringLiteral("stroke_8px")), Qt::LeftButton);
    QCOMPARE(s->_model->strokeWidth, 8.0);
    QCOMPARE(s->annotations().layer().paths()[0]->strokeWidth, 5.0);
    // The toolbar's model follows the new width.
    QCOMPARE(toolbar()->model().strokeWidth, 8.0);
    // The stroke control's preview height for width 8 is 6.
    QCOMPARE(AnnotationEdits::strokeFaceHeight(toolbar()->model().strokeWidth), 6.0);
}

void TestViewerAnnotations::toolbar_undoRedoDeleteClearThroughTheButtons()
{
    openWithImage();
    DicomViewerWidgetState *s = state();
    // Three marks, with the selection given out of order as {2, 0}.
    const DrawnPathList marks{line({0, 0}, {1, 0}), line({0, 5}, {1, 5}), line({0, 9}, {1, 9})};
    s->annotations().layer().setMarks(marks);
    s->annotations().layer().setSelection({2, 0});
    s->build();
    // Undo removes the last mark, index 2, so the selection keeps only 0.
    QTest::mouseClick(toolbar()->undoButton(), Qt::LeftButton);
    QCOMPARE(s->annotations().layer().paths().size(), 2);
    QCOMPARE(s->annotations().layer().selection(), IndexSet{0});
    QVERIFY(toolbar()->redoButton()->enabledState());
    // Redo brings mark 2 back without reselecting it, and redo then has nothing left.
    QTest::mouseClick(toolbar()->redoButton(), Qt::LeftButton);
    QCOMPARE(s->annotations().layer().paths(), marks);
    QCOMPARE(s->annotations().layer().selection(), IndexSet{0});
    QVERIFY(!toolbar()->redoButton()->enabledState());
    // Delete removes mark 0 alone; with the selection empty, the delete button hides.
    QTest::mouseClick(toolbar()->deleteButton(), Qt::LeftButton);
    QCOMPARE(s->annotations().layer().paths(), (DrawnPathList{marks[1], marks[2]}));
    QVERIFY(!toolbar()->deleteButton()->isVisible());
    // Clear empties the layer, and undo and clear turn disabled.
    QTest::mouseClick(toolbar()->clearButton(), Qt::LeftButton);
    QVERIFY(s->annotations().layer().paths().isEmpty());
    QVERIFY(!toolbar()->undoButton()->enabledState());
    QVERIFY(!toolbar()->clearButton()->enabledState());
    // Disabled buttons are inert.
    QTest::mouseClick(toolbar()->undoButton(), Qt::LeftButton);
    // The click on disabled undo leaves the redo stack at three entries.
    QCOMPARE(s->annotations().layer().redoStack().size(), 3);
    // One redo after that brings back marks[1] alone and marks the layer dirty.
    QTest::mouseClick(toolbar()->redoButton(), Qt::LeftButton);
    QCOMPARE(s->annotations().layer().paths(), DrawnPathList{marks[1]});
    QVERIFY(s->annotations().layer().isDirty());
    // A new mark clears the redo stack.
    s->_model->currentTool = AnnotationTool::line;
    // Committing a mark empties the redo stack and disables redo.
    press({300, 300}, {400, 300});
    QVERIFY(s->annotations().layer().redoStack().isEmpty());
    QVERIFY(!toolbar()->redoButton()->enabledState());
}

void TestViewerAnnotations::toolbar_wrapsOnAFoldAndScrollsWhenNarrow()
{
    // Installs a fixed display-feature source, whose ownership passes to DisplayFeatureSource; the
    // raw pointer lets the test set a fold later.
    auto features = std::make_unique<FixedDisplayFeatures>();
    FixedDisplayFeatures *source = features.get();
    DisplayFeatureSource::setInstance(std::move(features));
    // At 360 px wide the tools sit in a horizontal scroller with room to scroll.
    m_env->window()->resize(360, 800);
    openWithImage();
    QTest::qWait(20);
    QVERIFY(toolbar()->toolScroller()->isVisible());
    QVERIFY(!toolbar()->toolWrap()->isVisible());
    QVERIFY(toolbar()->toolScroller()->horizontalScrollBar()->maximum() > 0);
    saveShot(m_env->window(), QStringLiteral("annotations_toolbar_narrow"));
    m_env->window()->resize(1000, 800);
    QTest::qWait(20);
    saveShot(m_env->window(), QStringLiteral("annotations_toolbar_wide"));
    // A half-opened fold band from y 380 to 400 across the 420 px window switches the layout to
    // tabletop.
    source->setFeatures({{DisplayFeature::Type::Fold, DisplayFeature::State::HalfOpened, QRectF(0, 380, 420, 20)}});
    m_env->window()->resize(420, 800);
    // Waited for, since the layout reacts after the resize.
    QTRY_VERIFY(state()->viewerLayout()._tabletopActive);
    QTest::qWait(20);
    QVERIFY(toolbar()->isVisible());
    // In tabletop mode the tools wrap instead of scrolling.
    QVERIFY(toolbar()->toolWrap()->isVisible());
    QVERIFY(!toolbar()->toolScroller()->isVisible());
    // Wrapped: more than one row, each inside the toolbar.
    QSet<int> rows;
    // Rows are counted by button y; every button must end inside the wrap's width.
    for (ToolButton *b : toolbar()->toolButtons()) {
        rows.insert(b->y());
        QVERIFY(b->geometry().right() < toolbar()->toolWrap()->width());
    }
    QVERIFY(rows.size() > 1);
    saveShot(m_env->window(), QStringLiteral("annotations_toolbar_tabletop"));
}

void TestViewerAnnotations::keys_actOnlyWhenEnabledAndNotInTheDialog()
{
    openWithImage();
    DicomViewerWidgetState *s = state();
    const DrawnPathList marks{line({0, 0}, {1, 0}), line({0, 5}, {1, 5})};
    s->annotations().layer().setMarks(marks);
    s->build();
    // A tap on the image gives the page keyboard focus.
    tap({5, 5});  // a tap on the image gives the page the keys
    QTRY_VERIFY(m_page->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == m_page);
    QWidget *target = QApplication::focusWidget();
    // Ctrl+Z undoes the last mark.
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(s->annotations().layer().paths(), DrawnPathList{marks[0]});
    QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(s->annotations().layer().paths(), marks);
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    // Ctrl+Shift+Z redoes, just as Ctrl+Y does.
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(s->annotations().layer().paths(), marks);
    // Redo with nothing to redo, Delete without a selection: nothing.
    s->annotations().layer().setDirty(false);
    // Redo with nothing to redo and Delete with nothing selected change nothing, so the layer
    // stays clean.
    QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Delete);
    QVERIFY(!s->annotations().layer().isDirty());
    s->annotations().layer().setSelection({1});
    // Backspace deletes the selected mark, just as Delete does.
    QTest::keyClick(target, Qt::Key_Backspace);
    QCOMPARE(s->annotations().layer().paths(), DrawnPathList{marks[0]});
    // Escape drops pending taps first, then the selection.
    s->annotations().layer().setSelection({0});
    s->annotations().layer().gesture().setAngleTaps(s->annotations().layer().gesture().angleTaps() + QList<QPointF>{QPointF(3, 3)});
    // The first Escape drops only the pending angle taps and keeps the selection.
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(s->annotations().layer().gesture().angleTaps().isEmpty());
    QCOMPARE(s->annotations().layer().selection(), IndexSet{0});
    // The second Escape clears the selection.
    QTest::keyClick(target, Qt::Key_Escape);
    QVERIFY(s->annotations().layer().selection().isEmpty());
    // Fullscreen: the keys still act.
    s->viewerLayout()._toggleFullscreen();
    s->annotations().layer().setSelection({0});
    // After the fullscreen toggle there may be no focus widget, so the key goes to the page
    // instead.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_page.data(), Qt::Key_Delete);
    QVERIFY(s->annotations().layer().paths().isEmpty());
    s->viewerLayout()._toggleFullscreen();
    // Redo after leaving fullscreen brings back marks[0].
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(s->annotations().layer().paths(), DrawnPathList{marks[0]});

    // Not while the text dialog's field has focus.
    s->_model->currentTool = AnnotationTool::text;
    tap(viewerPoint({10, 10}));
    QTRY_VERIFY(dialog() && dialog()->field()->hasFocus());
    // Undo and Backspace typed in the dialog's field edit the text only and leave the marks alone.
    QTest::keyClick(dialog()->field(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(dialog()->field(), Qt::Key_Backspace);
    QCOMPARE(s->annotations().layer().paths(), DrawnPathList{marks[0]});
    dialog()->reject();
    QTRY_VERIFY(!dialog());
    // Off annotation mode the keys do nothing.
    s->annotations()._toggleAnnotation();
    // With annotation mode off, Ctrl+Z does nothing.
    QTest::keyClick(m_page, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(s->annotations().layer().paths(), DrawnPathList{marks[0]});
}

void TestViewerAnnotations::save_debouncedTwoSecondsAfterTheLastChange()
{
    openWithImage();
    DicomViewerWidgetState *s = state();
    // Loads the stored annotations for UID "1.2.3" through a coroutine that is started and not
    // awaited, spinning the event loop for up to 5 s until it sets the flag, then returns the row
    // count.
    const auto stored = [] {
        QList<AnnotationData> rows;
        bool done = false;
        [](QList<AnnotationData> &out, bool &flag) -> QCoro::Task<void> {
            out = co_await AnnotationStorageService::instance().loadAnnotations(QStringLiteral("1.2.3"));
            flag = true;
        }(rows, done);
        QTest::qWaitFor([&] { return done; }, 5000);
        return rows.size();
    };
    s->_model->currentTool = AnnotationTool::line;
    // First change; the 2 s debounce starts here.
    press({300, 300}, {400, 300});
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1500);
    // Set again, because the first commit returned the tool to select.
    s->_model->currentTool = AnnotationTool::line;
    press({300, 500}, {400, 500});
    const qint64 second = clock.elapsed();
    // 2.4 s after the first change, 0.9 s after the second: not yet.
    QTest::qWait(int(second + 900 - clock.elapsed()));
    QCOMPARE(stored(), 0);
    // The save clears the dirty flag, so waiting on that flag finds when it ran.
    QTRY_VERIFY_WITH_TIMEOUT(!s->annotations().layer().isDirty(), 3000);
    // The save must come no sooner than 1.9 s after the second change, which leaves a little slack
    // for the 2 s timer.
    QVERIFY(clock.elapsed() - second >= 1900);
    // Both lines are stored, as two rows.
    QTRY_COMPARE(stored(), 2);
}

// Generates main, which runs the slots in declaration order, each between init and cleanup.
QTEST_MAIN(TestViewerAnnotations)
#include "tst_viewer_annotations.moc"
