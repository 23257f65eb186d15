// Pointer scripts on every surface that takes marks (the 2D image, the
// maximised MPR panel, the video box), played as mouse events on the
// surface's widget in an active window, and the marks they leave: tool,
// points (fractions of the shown box), text, selection and the tool after.
// The same script differs between surfaces only where the surface says so.

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "pages/dicom_viewer/mpr/mpr_annotations.h"
#include "pages/dicom_viewer/mpr/mpr_view.h"
#include "pages/dicom_viewer/video/video_controller.h"
#include "pages/dicom_viewer/video/video_surface.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "support/fake_channel_handler.h"
#include "support/video_fixtures.h"
#include "support/viewer_harness.h"
#include "support/viewer_replies.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The three surfaces that the script rows are played on.
enum class Surface { image, mpr, video };

// One step of a script; positions are fractions of the surface's shown box.
struct Step {
    // tool picks the tool in use; press, move, release and tap are pointer events at a point;
    // lostGrab takes the mouse grab away; type and dismiss answer the open text dialog.
    enum Kind { tool, press, move, release, tap, lostGrab, type, dismiss } kind;
    // Unused by the tool, lostGrab, type and dismiss steps.
    QPointF at;
    // Read only by a tool step.
    AnnotationTool use = AnnotationTool::select;
    // Read only by a type step.
    QString text;
};

Step tool(AnnotationTool t)
{
    return {Step::tool, {}, t, {}};
}
Step press(QPointF p)
{
    return {Step::press, p};
}
Step move(QPointF p)
{
    return {Step::move, p};
}
Step release(QPointF p)
{
    return {Step::release, p};
}
Step tap(QPointF p)
{
    return {Step::tap, p};
}
Step lostGrab()
{
    return {Step::lostGrab, {}};
}
// Types into the text dialog that the last tap opened and adds it.
Step type(const QString &text)
{
    return {Step::type, {}, AnnotationTool::select, text};
}
// Cancels the text dialog that the last tap opened.
Step dismiss()
{
    return {Step::dismiss, {}};
}
// A drag with one step between its ends.
QList<Step> drag(QPointF from, QPointF to)
{
    // For instance, drag(a, b) presses at (0.2, 0.3), moves to (0.4, 0.3), then to (0.6, 0.3), and
    // releases there.
    return {press(from), move((from + to) / 2), move(to), release(to)};
}

struct Mark {
    AnnotationTool tool;
    QList<QPointF> points;
    QString text = {};
    double fontSize = 0;  // 0: not a text
};

// The marks in the layer's order, the selected indices, the current tool once the script is over,
// and how many angle taps are still waiting.
struct Expect {
    QList<Mark> marks;
    IndexSet selection;
    AnnotationTool toolAfter = AnnotationTool::select;
    int pendingTaps = 0;
};

// The image that the 2D surface shows, in pixels.
const QSize imagePixels(200, 100);

const QPointF a(0.2, 0.3), b(0.6, 0.3);        // the line drawn first
const QPointF c(0.2, 0.7), d(0.6, 0.7);        // a second line below it
const QPointF shift(0, 0.2);                    // a drag's movement
const QPointF empty(0.85, 0.9);                 // far from every mark

}  // namespace

Q_DECLARE_METATYPE(Surface)
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(Expect)

class TestPointerMarks : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void script_data();
    void script();

private:
    // The page's state, read for the layout, the model and the annotation controllers.
    DicomViewerWidgetState *state() const { return m_page->state(); }
    // Opens the surface in annotation mode and gives the widget its pointer goes to.
    QWidget *openSurface(Surface surface);
    // The shown box in the widget's coordinates.
    QRectF box(Surface surface, QWidget *widget) const;
    // MPR marks are kept in the MPR's own layer, apart from those on the image and the video.
    const AnnotationLayer &layerOf(Surface surface) const;
    // A mark's point as a fraction of the shown box.
    QPointF fraction(Surface surface, QPointF point) const;
    void play(Surface surface, QWidget *widget, const QList<Step> &steps);
    QDialog *shownDialog() const;

    // Made fresh for every row in init and dropped in cleanup.
    std::unique_ptr<ViewerHarness> m_env;
    FakeChannelHandler *m_fake = nullptr;  // the harness's
    // Guarded, so cleanup can tell whether the page is still there to close.
    QPointer<DicomViewerWidget> m_page;
    // Holds the path that the scripted video extraction reports for its output.
    QTemporaryDir m_dir;
};

void TestPointerMarks::init()
{
    // Each row starts on a fresh harness with a fake channel, so no reply or mark is left over
    // from the one before.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::fake, &m_page);
    m_fake = &m_env->fake();
    // Each player made for the video is a scripted one that loads at once.
    VideoController::setFactoryForTesting([] {
        auto player = std::make_unique<ScriptedVideoController>();
        player->loadsAtOnce = true;
        return std::unique_ptr<VideoController>(std::move(player));
    });
    // Freeing the MPR volume gets no reply from the fake.
    m_fake->script(QStringLiteral("freeMprVolume"), FakeChannelHandler::Response::none());
}

void TestPointerMarks::cleanup()
{
    // A page that is still open is closed first, and the close must succeed.
    if (m_page) QVERIFY(m_env->closePage());
    QTest::qWait(50);  // the close's save lands before its folder goes
    m_env.reset();
    m_fake = nullptr;
    // Clears the player factory set in init.
    VideoController::setFactoryForTesting({});
}

// For each surface it sizes the window, scripts the replies, opens the data and turns annotation
// on, then waits until the surface takes pointer events. Any wait that runs out gives nullptr,
// which the caller's QVERIFY stops on.
QWidget *TestPointerMarks::openSurface(Surface surface)
{
    using viewer_replies::ctInfo;
    using viewer_replies::grey;
    QWidget *window = m_env->window();
    switch (surface) {
    case Surface::image: {
        window->resize(900, 1000);
        m_fake->replyWith(QStringLiteral("loadDicomFile"), ctInfo());
        // A grey image of 200 by 100 pixels, the size that box and fraction reckon with.
        m_fake->replyWith(QStringLiteral("extractImage"), grey(0x30, imagePixels.width(), imagePixels.height()));
        if (!m_env->openFile(QStringLiteral("/data/ct.dcm"), ViewerHarness::Wait::image)) return nullptr;
        state()->annotations()._toggleAnnotation();
        ImageCanvas *canvas = m_page->findChild<ImageCanvas *>();
        // The mapping follows the canvas once its layout is taken in.
        if (!m_env->waitUntil(QStringLiteral("the canvas listens at its laid-out size"), [&] {
                // Pointers are mapped through the layout's viewer size, so the wait ends only once
                // that size matches the canvas as it is laid out.
                return canvas && canvas->listening() && state()->viewerLayout()._viewerSize == QSizeF(canvas->size());
            }))
            return nullptr;
        return canvas;
    }
    case Surface::mpr: {
        window->resize(600, 800);
        m_fake->replyWith(QStringLiteral("loadDicomFile"), ctInfo());
        m_fake->replyWith(QStringLiteral("extractImage"), grey(0x10));
        m_fake->replyWith(QStringLiteral("buildMprVolume"), viewer_replies::volume());
        m_fake->replyWith(QStringLiteral("getMprSlice"), grey(0x40));
        const QStringList files{QStringLiteral("/data/s0.dcm"), QStringLiteral("/data/s1.dcm"),
                                QStringLiteral("/data/s2.dcm")};
        if (!m_env->openSeries(files, ViewerHarness::Wait::planes)) return nullptr;
        // The panel at index 2 is the one the wait below checks as maximised.
        MprPanel *coronal = m_page->findChild<MprView *>()->panel(2);
        // A double click at the centre of the panel's image box is what maximises it.
        QTest::mouseDClick(coronal, Qt::LeftButton, {}, coronal->imageBox().center().toPoint());
        // Waits past the double-click interval, so the script's first press falls outside it.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 30);
        if (!m_env->waitUntil(QStringLiteral("the coronal panel maximised"),
                              [&] { return state()->_model->maximizedPanel == 2; }))
            return nullptr;
        state()->annotations()._toggleAnnotation();
        MprAnnotationGestureOverlay *overlay = coronal->overlay();
        if (!m_env->waitUntil(QStringLiteral("the drawing overlay"), [&] { return overlay->isVisible(); }))
            return nullptr;
        // On the MPR the pointer goes to the panel's drawing overlay, not to the panel.
        return overlay;
    }
    case Surface::video: {
        window->resize(900, 1000);
        m_fake->replyWith(QStringLiteral("loadDicomFile"),
                          QStringLiteral("TransferSyntaxUID: 1.2.840.10008.1.2.4.102\n"
                                         "SOPClassUID: 1.2.840.10008.5.1.4.1.1.77.1.4.1\n"
                                         "SOPInstanceUID: 1.2.826.0.1.7.7\nStudyInstanceUID: 1.2.9\nModality: XC\n"));
        // The extraction reports an output path inside the temporary folder.
        m_fake->replyWith(QStringLiteral("extractVideo"),
                          QVariantMap{{QStringLiteral("outputPath"), m_dir.filePath(QStringLiteral("clip.mp4"))},
                                      {QStringLiteral("mimeType"), QStringLiteral("video/mp4")},
                                      {QStringLiteral("fileSize"), qint64(1000)}});
        if (!m_env->openFile(QStringLiteral("/data/clip.dcm"), ViewerHarness::Wait::loaded)) return nullptr;
        VideoBox *video = m_page->findChild<VideoBox *>();
        // Here the box must be laid out and its size taken into state before annotation is turned
        // on, the reverse of the image's order.
        if (!m_env->waitUntil(QStringLiteral("the video box laid out"), [&] {
                return video && video->isVisible() && state()->video()._videoBoxSize == QSizeF(video->size());
            }))
            return nullptr;
        state()->annotations()._toggleAnnotation();
        if (!m_env->waitUntil(QStringLiteral("the video box listens"), [&] { return video->listening(); }))
            return nullptr;
        return video;
    }
    }
    // Reached by no listed surface.
    return nullptr;
}

QRectF TestPointerMarks::box(Surface surface, QWidget *widget) const
{
    // The MPR and the video take their whole widget as the shown box.
    if (surface != Surface::image) return QRectF(widget->rect());
    // The 200 by 100 image fits into the canvas at its aspect ratio; for a canvas of 800 by 900
    // the box is 800 by 400.
    return ViewerGeometry::containFit(QSizeF(imagePixels), QSizeF(widget->size())).rect;
}

const AnnotationLayer &TestPointerMarks::layerOf(Surface surface) const
{
    return surface == Surface::mpr ? state()->mprAnnotations().layer() : state()->annotations().layer();
}

QPointF TestPointerMarks::fraction(Surface surface, QPointF point) const
{
    // MPR and video marks are already kept as fractions of the box.
    if (surface != Surface::image) return point;
    // Image marks are kept in image pixels, so (40, 30) is divided by 200 and 100 into (0.2, 0.3),
    // the point a.
    return {point.x() / imagePixels.width(), point.y() / imagePixels.height()};
}

QDialog *TestPointerMarks::shownDialog() const
{
    // Gives the first visible dialog among the page's children, or nullptr when none is shown.
    for (QDialog *dialog : m_page->findChildren<QDialog *>())
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

// Plays the steps one by one on the surface's widget; a failed check inside returns from play
// early.
void TestPointerMarks::play(Surface surface, QWidget *widget, const QList<Step> &steps)
{
    // The box as it is laid out at each step: a mark's first save may move the layout.
    const auto on = [&](QPointF f) {
        const QRectF shown = box(surface, widget);
        // For example, with the box at (0, 50) and 800 by 400, a = (0.2, 0.3) lands on the widget
        // at (160, 170).
        return shown.topLeft() + QPointF(f.x() * shown.width(), f.y() * shown.height());
    };
    // Held taps land once the double-click time has passed.
    const int settle = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 40;
    for (const Step &step : steps) {
        // A gesture begins on the layout that the last one left, as a person
        // sees it: the banner a first mark brings shrinks the canvas.
        if ((step.kind == Step::press || step.kind == Step::tap) && surface == Surface::image)
            QVERIFY(m_env->waitUntil(QStringLiteral("the canvas size taken in"),
                                     [&] { return state()->viewerLayout()._viewerSize == QSizeF(widget->size()); }));
        switch (step.kind) {
        // The tool goes through the 2D annotation controller on every surface, the MPR included.
        case Step::tool: state()->annotations()._selectTool(step.use); break;
        case Step::press: video_fixtures::press(widget, on(step.at)); break;
        case Step::move: video_fixtures::moveTo(widget, on(step.at)); break;
        case Step::release: video_fixtures::release(widget, on(step.at)); break;
        case Step::tap:
            video_fixtures::tap(widget, on(step.at));
            // Each tap is followed by the wait, so a held tap has landed before the next step
            // begins.
            QTest::qWait(settle);
            break;
        case Step::lostGrab: {
            QEvent lost(QEvent::UngrabMouse);
            QCoreApplication::sendEvent(widget, &lost);
            break;
        }
        case Step::type:
        case Step::dismiss: {
            QDialog *dialog = nullptr;
            // Polls until the dialog opened by the last tap is shown; the doubled parentheses mark
            // the assignment as meant.
            QTRY_VERIFY((dialog = shownDialog()));
            // The text goes into the dialog's first line edit.
            if (step.kind == Step::type) dialog->findChild<QLineEdit *>()->setText(step.text);
            const QString button = step.kind == Step::type ? QStringLiteral("Add") : QStringLiteral("Cancel");
            // The button is found by its visible text: "Add" for type and "Cancel" for dismiss.
            for (QPushButton *each : dialog->findChildren<QPushButton *>())
                if (each->text() == button) each->click();
            // The dialog must be gone before the next step, then 20 ms more are given.
            QTRY_VERIFY(!shownDialog());
            QTest::qWait(20);
            break;
        }
        }
    }
}

// Each named script becomes three rows, one per surface, tagged "name / surface", each with that
// surface's expected result.
void TestPointerMarks::script_data()
{
    QTest::addColumn<Surface>("surface");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<Expect>("expect");

    using T = AnnotationTool;
    const auto row = [](const char *name, const QList<Step> &steps, const Expect &image, const Expect &mpr,
                        const Expect &video) {
        QTest::newRow((QByteArray(name) + " / image").constData()) << Surface::image << steps << image;
        QTest::newRow((QByteArray(name) + " / mpr").constData()) << Surface::mpr << steps << mpr;
        QTest::newRow((QByteArray(name) + " / video").constData()) << Surface::video << steps << video;
    };
    // For a script whose result is the same on all three surfaces.
    const auto same = [&](const char *name, const QList<Step> &steps, const Expect &all) {
        row(name, steps, all, all, all);
    };
    // Picks the line tool and drags from a to b.
    const QList<Step> line = QList<Step>{tool(T::line)} + drag(a, b);
    // A second line from c to d is drawn below the first, so it takes index 1.
    const QList<Step> twoLines = line + QList<Step>{tool(T::line)} + drag(c, d);
    const Mark drawn{T::line, {a, b}};
    const QPointF p1(0.3, 0.2), p2(0.5, 0.5), p3(0.3, 0.8);

    // A line needs a drag, so a tap draws nothing and the line tool stays picked.
    same("line tool tap: nothing", {tool(T::line), tap({0.5, 0.5})}, {{}, {}, T::line});
    // After the line is drawn the tool goes back to select, and the new line, at index 0, is
    // selected.
    same("line drag: the line, selected, tool back to select", line, {{drawn}, {0}, T::select});
    // The rectangle keeps only its press and release points, a and d, whatever the moves between.
    same("rectangle drag keeps the first and the last point",
         {tool(T::rectangle), press(a), move({0.3, 0.5}), move({0.5, 0.6}), move(d), release(d)},
         {{{T::rectangle, {a, d}}}, {0}, T::select});
    // Freehand keeps the press, both moves and the release: four points.
    same("freehand stroke keeps every point",
         {tool(T::freehand), press(a), move({0.3, 0.5}), move({0.5, 0.6}), move(d), release(d)},
         {{{T::freehand, {a, {0.3, 0.5}, {0.5, 0.6}, d}}}, {0}, T::select});
    same("angle drag: nothing", QList<Step>{tool(T::angle)} + drag(a, b), {{}, {}, T::angle});
    // Two taps leave no mark and two taps waiting, which pendingTaps checks.
    same("two angle taps wait for the third", {tool(T::angle), tap(p1), tap(p2)}, {{}, {}, T::angle, 2});
    row("three angle taps: the angle", {tool(T::angle), tap(p1), tap(p2), tap(p3)},
        {{{T::angle, {p1, p2, p3}}}, {0}, T::select},
        // The MPR keeps the tool and selects nothing.
        {{{T::angle, {p1, p2, p3}}}, {}, T::angle},
        {{{T::angle, {p1, p2, p3}}}, {0}, T::select});
    row("text tap and typed text", {tool(T::text), tap(p2), type(QStringLiteral("Note"))},
        {{{T::text, {p2}, QStringLiteral("Note"), 16}}, {0}, T::select},
        {{{T::text, {p2}, QStringLiteral("Note"), 16}}, {}, T::text},
        // The video's text size follows the stroke (3).
        {{{T::text, {p2}, QStringLiteral("Note"), 18}}, {0}, T::select});
    same("text dialog cancelled: nothing", {tool(T::text), tap(p2), dismiss()}, {{}, {}, T::text});
    // A tap on the line's middle, (0.4, 0.3), clears the selection on the image and the video.
    row("select tap on the selected line drops it", line + QList<Step>{tap((a + b) / 2)}, {{drawn}, {}, T::select},
        // MPR marks are not picked by tapping.
        {{drawn}, {0}, T::select}, {{drawn}, {}, T::select});
    // A tap far from every mark clears the selection; a tap on the line then selects it again.
    same("select tap on nothing, then on the line", line + QList<Step>{tap(empty), tap((a + b) / 2)},
         {{drawn}, {0}, T::select});
    // A drag from the middle moves both ends by the shift: a becomes (0.2, 0.5) and b becomes
    // (0.6, 0.5).
    row("select drag on the line moves it", line + drag((a + b) / 2, (a + b) / 2 + shift),
        {{{T::line, {a + shift, b + shift}}}, {0}, T::select},
        // The MPR does not drag marks.
        {{drawn}, {0}, T::select}, {{{T::line, {a + shift, b + shift}}}, {0}, T::select});
    // A drag starting on the end b moves only that end, to (0.6, 0.5).
    row("handle drag moves the end", line + drag(b, b + shift), {{{T::line, {a, b + shift}}}, {0}, T::select},
        {{drawn}, {0}, T::select}, {{{T::line, {a, b + shift}}}, {0}, T::select});
    // The marquee from (0.1, 0.1) to (0.9, 0.5) spans the first line at height 0.3 but not the
    // second at 0.7, so only index 0 ends up selected on the image and video.
    row("marquee selects what it spans", twoLines + drag({0.1, 0.1}, {0.9, 0.5}),
        {{drawn, {T::line, {c, d}}}, {0}, T::select},
        // The second line stays selected from its drawing.
        {{drawn, {T::line, {c, d}}}, {1}, T::select}, {{drawn, {T::line, {c, d}}}, {0}, T::select});
    // The line's drag loses its grab before any release.
    row("lost grab mid-drag", {tool(T::line), press(a), move((a + b) / 2), move(b), lostGrab()},
        {{}, {}, T::line},
        // The MPR keeps the line drawn so far.
        {{drawn}, {0}, T::select}, {{}, {}, T::line});
    // A move that loses its grab partway still keeps the whole shift on the image and the video.
    row("lost grab mid-move keeps the move",
        line + QList<Step>{press((a + b) / 2), move((a + b) / 2 + shift / 2), move((a + b) / 2 + shift), lostGrab()},
        {{{T::line, {a + shift, b + shift}}}, {0}, T::select}, {{drawn}, {0}, T::select},
        {{{T::line, {a + shift, b + shift}}}, {0}, T::select});
}

void TestPointerMarks::script()
{
    QFETCH(Surface, surface);
    QFETCH(QList<Step>, steps);
    QFETCH(Expect, expect);

    // The window is made active first, since the scripts play in an active window.
    m_env->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
    QWidget *widget = openSurface(surface);
    QVERIFY(widget);
    play(surface, widget, steps);

    const AnnotationLayer &layer = layerOf(surface);
    // Polls until the layer holds as many marks as expected, then checks each mark in order.
    QTRY_COMPARE(layer.paths().size(), expect.marks.size());
    for (qsizetype i = 0; i < expect.marks.size(); ++i) {
        const Mark &want = expect.marks[i];
        const DrawnPathPtr &got = layer.paths()[i];
        QVERIFY(got);
        QCOMPARE(got->tool, want.tool);
        QCOMPARE(got->points.size(), want.points.size());
        for (qsizetype k = 0; k < want.points.size(); ++k) {
            // Each point is turned into a fraction of the box and must match to within 1e-6 on
            // both axes.
            const QPointF at = fraction(surface, got->points[k]);
            QVERIFY2(std::abs(at.x() - want.points[k].x()) < 1e-6 && std::abs(at.y() - want.points[k].y()) < 1e-6,
                     qPrintable(QStringLiteral("mark %1 point %2: (%3, %4), expected (%5, %6)")
                                    .arg(i)
                                    .arg(k)
                                    .arg(at.x())
                                    .arg(at.y())
                                    .arg(want.points[k].x())
                                    .arg(want.points[k].y())));
        }
        // Only a mark with a font size is checked as a text; any other mark must carry no text at
        // all.
        if (want.fontSize > 0) {
            QCOMPARE(got->text.value_or(QString()), want.text);
            QCOMPARE(got->fontSize, want.fontSize);
        } else {
            QVERIFY(!got->text);
        }
    }
    QCOMPARE(layer.selection(), expect.selection);
    QCOMPARE(state()->_model->currentTool, expect.toolAfter);
    // Angle taps still waiting must match the row's count, and no path may be left under way.
    QCOMPARE(layer.gesture().angleTaps().size(), expect.pendingTaps);
    QVERIFY(!layer.gesture().currentPath());

    // When an environment variable names a folder, the window is grabbed into a PNG named after
    // the row.
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QTest::qWait(50);
        QString name = QString::fromLatin1(QTest::currentDataTag());
        // Each run of characters other than letters and digits becomes one underscore, so "line
        // drag: the line, selected, tool back to select / image" becomes
        // "line_drag_the_line_selected_tool_back_to_select_image".
        name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("_"));
        m_env->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
}

QTEST_MAIN(TestPointerMarks)
#include "tst_pointer_marks.moc"
