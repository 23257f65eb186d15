// Annotations on a real image through the real plug-in: mouse drags land
// on the image pixels under the pointer at any window size and zoom; the
// measuring marks in mm; screenshots of the page in both app themes.

#include "app/my_app.h"
#include "pages/dicom_viewer/annotations/annotation_toolbar.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/theme_controller.h"
#include "shell/nav/router.h"
#include "support/viewer_harness.h"

#include <QFile>
#include <QtTest>

namespace {
// Tests drawing annotations on a real CT file through the plug-in channel of ViewerHarness: each
// test opens CT_small.dcm from the PYDICOM_TEST_FILES directory (which pydicom joins to a file
// name), turns annotation mode on, picks a tool on the model and sends mouse press, move and
// release events to the canvas. viewerPoint maps image pixel coordinates to canvas coordinates by
// fitting the 128x128 image into the canvas, centring it, then applying the transformation
// controller's matrix, so a drag between two mapped points should record those same image pixels.
// init builds a fresh harness for every test and cleanup destroys it, while initTestCase skips the
// whole class when the files are absent. saveShot writes screenshots only when
// VELMORA_SCREENSHOT_DIR is set.
QString pydicom(const QString &name)
{
    return QStringLiteral(PYDICOM_TEST_FILES "/") + name;
}

// Returns without grabbing anything when VELMORA_SCREENSHOT_DIR is unset or empty; otherwise it
// lets the event loop run for 50 ms, then saves the grab as <dir>/<name>.png.
void saveShot(QWidget *widget, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(50);
    widget->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
}  // namespace

class TestViewerAnnotationsPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void mouseDrag_landsOnTheImagePixels_data();
    void mouseDrag_landsOnTheImagePixels();
    void ruler_inMillimetres_handlesLensAndThemes();

private:
    // Returns the page state once the harness has waited for the image to arrive, or null if
    // opening failed, which callers check with QVERIFY.
    DicomViewerWidgetState *openCt();
    // The viewer point over an image pixel, worked out from the canvas size
    // and the matrix alone.
    QPointF viewerPoint(QPointF image) const;
    // Presses at from, moves in four quarter steps with the last landing exactly on to, then
    // releases; every point is rounded to whole viewer pixels by toPoint.
    void drag(QPointF from, QPointF to);
    ImageCanvas *canvas() const { return m_page->state()->viewerLayout().views().area->image->canvas; }

    // Rebuilt for each test by init and destroyed by cleanup, so no window or page state carries
    // over between tests.
    std::unique_ptr<ViewerHarness> m_env;
    // Never assigned here: the harness receives its address in init, and QPointer turns null once
    // the page is destroyed, which the ruler test waits for after popping the route.
    QPointer<DicomViewerWidget> m_page;
};

void TestViewerAnnotationsPlugin::initTestCase()
{
    if (!QFile::exists(pydicom(QStringLiteral("CT_small.dcm")))) QSKIP("pydicom's test files are not installed");
}

void TestViewerAnnotationsPlugin::init()
{
    // Uses the plug-in channel, so the real decoder reads the file rather than canned replies.
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::plugin, &m_page);
    m_env->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_env->window()));
}

void TestViewerAnnotationsPlugin::cleanup()
{
    m_env.reset();
}

DicomViewerWidgetState *TestViewerAnnotationsPlugin::openCt()
{
    return m_env->openFile(pydicom(QStringLiteral("CT_small.dcm")), ViewerHarness::Wait::image);
}

QPointF TestViewerAnnotationsPlugin::viewerPoint(QPointF image) const
{
    // Worked example on a 500x800 canvas: s = min(500/128, 800/128) = 3.90625, offset = (0, 150),
    // so image pixel (40, 50) becomes (156.25, 345.3125) before the zoom matrix is applied.
    const QSizeF area = QSizeF(canvas()->size());
    const double s = std::min(area.width() / 128, area.height() / 128);
    const QPointF offset((area.width() - 128 * s) / 2, (area.height() - 128 * s) / 2);
    return m_page->state()->viewerLayout()._transformationController->value().map(offset + image * s);
}

void TestViewerAnnotationsPlugin::drag(QPointF from, QPointF to)
{
    QTest::mousePress(canvas(), Qt::LeftButton, {}, from.toPoint());
    for (int i = 1; i <= 4; ++i) QTest::mouseMove(canvas(), (from + (to - from) * (i / 4.0)).toPoint());
    QTest::mouseRelease(canvas(), Qt::LeftButton, {}, to.toPoint());
}

void TestViewerAnnotationsPlugin::mouseDrag_landsOnTheImagePixels_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<double>("zoom");
    // A tall window letterboxes the image above and below, while a wide one letterboxes it left
    // and right, so the offset is tested on both axes.
    QTest::newRow("tall window") << QSize(500, 900) << 1.0;
    QTest::newRow("wide window") << QSize(1100, 700) << 1.0;
    QTest::newRow("zoom 2") << QSize(800, 800) << 2.0;
}

void TestViewerAnnotationsPlugin::mouseDrag_landsOnTheImagePixels()
{
    QFETCH(QSize, window);
    QFETCH(double, zoom);
    m_env->window()->resize(window);
    DicomViewerWidgetState *state = openCt();
    QVERIFY(state);
    state->annotations()._toggleAnnotation();
    QTest::qWait(20);
    if (zoom != 1) {
        // About the centre, so the drawn pixels stay in view.
        const QPointF c(canvas()->width() / 2.0, canvas()->height() / 2.0);
        // x' = zoom*x + c.x*(1 - zoom) keeps the centre fixed: with zoom 2 and c.x = 400, 400 maps
        // to 800 - 400 = 400.
        state->viewerLayout()._transformationController->setValue(QTransform(zoom, 0, 0, zoom, c.x() * (1 - zoom), c.y() * (1 - zoom)));
    }
    // Set straight on the model, so no toolbar click is needed.
    state->_model->currentTool = AnnotationTool::rectangle;
    const QPointF a(40, 50), b(90, 70);
    drag(viewerPoint(a), viewerPoint(b));
    QCOMPARE(state->annotations().layer().paths().size(), 1);
    const DrawnPath &rect = *state->annotations().layer().paths().first();
    QCOMPARE(rect.tool, AnnotationTool::rectangle);
    QCOMPARE(rect.points.size(), 2);
    // Within the rounding of the mouse to whole viewer pixels.
    const double s = std::min(canvas()->width() / 128.0, canvas()->height() / 128.0);
    // Rounding the mouse to whole pixels moves it up to 0.5 per axis, about 0.71 diagonally, which
    // in image pixels is divided by s*zoom; for example s = 4 and zoom 2 give 0.09375.
    const double tolerance = 0.75 / (s * zoom);
    QVERIFY2(QLineF(rect.points[0], a).length() <= tolerance, qPrintable(QStringLiteral("%1,%2").arg(rect.points[0].x()).arg(rect.points[0].y())));
    QVERIFY2(QLineF(rect.points[1], b).length() <= tolerance, qPrintable(QStringLiteral("%1,%2").arg(rect.points[1].x()).arg(rect.points[1].y())));
    // After one rectangle is drawn, the tool returns to select.
    QCOMPARE(state->_model->currentTool, AnnotationTool::select);
}

void TestViewerAnnotationsPlugin::ruler_inMillimetres_handlesLensAndThemes()
{
    // Runs the whole open, draw, close and delete cycle once per theme.
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
        // The system brightness callback always answers Light, so the Dark pass depends on
        // setThemeMode alone.
        MyAppState app([] { return Brightness::Light; });
        app.setThemeMode(mode);
        // Waits out the theme fade before opening, so screenshots show the final colours.
        QTest::qWait(ThemeController::themeFadeMs + 50);
        m_env->window()->resize(700, 900);
        DicomViewerWidgetState *state = openCt();
        QVERIFY(state);
        state->annotations()._toggleAnnotation();
        QTest::qWait(20);
        state->_model->currentTool = AnnotationTool::ruler;
        // A horizontal ruler 80 image pixels long along row 100.
        const QPointF from = viewerPoint({20, 100}), to = viewerPoint({100, 100});
        QTest::mousePress(canvas(), Qt::LeftButton, {}, from.toPoint());
        QTest::mouseMove(canvas(), ((from + to) / 2).toPoint());
        QTest::mouseMove(canvas(), to.toPoint());
        // The lens shows while drawing.
        QVERIFY(state->viewerLayout().views().area->image->lens->isVisible());
        const QString theme = mode == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
        saveShot(m_env->window(), QStringLiteral("annotations_ct_ruler_lens_") + theme);
        QTest::mouseRelease(canvas(), Qt::LeftButton, {}, to.toPoint());
        QCOMPARE(state->annotations().layer().paths().size(), 1);
        // The millimetre reading depends on a positive column pixel spacing from the file.
        QVERIFY(state->_model->pixelSpacingCol > 0);
        // The handles of the selected ruler.
        QCOMPARE(canvas()->painter().selectedIndices, IndexSet{0});
        // The viewer stays dark in both app themes.
        const QImage shot = m_page->grab().toImage();
        const QPoint toolbarProbe = state->annotations().annotationToolbar()->mapTo(m_page, QPoint(2, 2));
        // Samples a pixel two pixels inside the toolbar's corner, expecting 0x212121 in both
        // themes.
        QCOMPARE(QColor(shot.pixel(toolbarProbe)), QColor(0x21, 0x21, 0x21));
        saveShot(m_env->window(), QStringLiteral("annotations_ct_ruler_") + theme);
        // Read before the page closes; it becomes an empty string when the model has no SOP
        // Instance UID.
        const QString uid = state->_model->sopInstanceUid.value_or(QString());
        m_env->router()->pop();
        QTRY_VERIFY(!m_page);
        // The ruler was saved at close and would show on the next open.
        QTRY_COMPARE(syncWait(AnnotationStorageService::instance().loadAnnotations(uid)).size(), qsizetype(1));
        // Without this delete, the Dark pass would reopen the same image with the saved ruler
        // already present and find two paths.
        syncWait(AnnotationStorageService::instance().deleteAnnotations(uid));
    }
}

QTEST_MAIN(TestViewerAnnotationsPlugin)
#include "tst_viewer_annotations_plugin.moc"
