// The 3D view's rules without a screen: drags and pinches, the named views,
// the label and panel texts, the compact window and the picture's place.

#include "pages/dicom_viewer/view3d/render_reply.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"

#include <QtTest>

using namespace View3d;

class TestView3dLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drag_data();
    void drag();
    void pinch_data();
    void pinch();
    void viewPresets_data();
    void viewPresets();
    void texts();
    void compactWindow_data();
    void compactWindow();
    void pictureRect_data();
    void pictureRect();
    void sliderPositionsShowClamped();
    void renderReply_data();
    void renderReply();
};

// These rows turn each pixel of drag into 0.7°: 100 px right adds 70° of azimuth. Dragging up,
// with negative y, raises the elevation: 20 + 50·0.7 = 55. Elevation is clamped to ±90, while
// azimuth is left as it is, so −400 px gives −280.
void TestView3dLogic::drag_data()
{
    QTest::addColumn<double>("azimuth");
    QTest::addColumn<double>("elevation");
    QTest::addColumn<QPointF>("delta");
    QTest::addColumn<double>("wantAzimuth");
    QTest::addColumn<double>("wantElevation");
    QTest::newRow("100 right, 50 up") << 0.0 << 20.0 << QPointF(100, -50) << 70.0 << 55.0;
    QTest::newRow("far up stops at 90") << 0.0 << 20.0 << QPointF(0, -1000) << 0.0 << 90.0;
    QTest::newRow("far down stops at -90") << 0.0 << 20.0 << QPointF(0, 1000) << 0.0 << -90.0;
    // Not wrapped: sent as it is.
    QTest::newRow("far left below -180") << 0.0 << 20.0 << QPointF(-400, 0) << -280.0 << 20.0;
}

void TestView3dLogic::drag()
{
    QFETCH(double, azimuth);
    QFETCH(double, elevation);
    QFETCH(QPointF, delta);
    QFETCH(double, wantAzimuth);
    QFETCH(double, wantElevation);
    const Angles after = View3d::drag({azimuth, elevation}, delta);
    QCOMPARE(after.azimuth, wantAzimuth);
    QCOMPARE(after.elevation, wantElevation);
}

// The zoom is start × scale, clamped to [0.5, 8]: 2 × 5 stops at 8 and 2 × 0.1 stops at 0.5. One
// wheel notch of 120 scales by 1.1, two give 1.21, and −120 undoes one notch. A NaN scale leaves
// the start unchanged.
void TestView3dLogic::pinch_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("zoom");
    QTest::newRow("2 by 5 stops at 8") << 2.0 << 5.0 << 8.0;
    QTest::newRow("2 by 0.1 stops at 0.5") << 2.0 << 0.1 << 0.5;
    QTest::newRow("1.5 by 2") << 1.5 << 2.0 << 3.0;
    QTest::newRow("one wheel notch") << 1.0 << wheelScale(120) << 1.1;
    QTest::newRow("two notches") << 1.0 << wheelScale(240) << 1.21;
    QTest::newRow("a notch back") << 1.1 << wheelScale(-120) << 1.0;
    QTest::newRow("not a number keeps the start") << 2.0 << qQNaN() << 2.0;
}

void TestView3dLogic::pinch()
{
    QFETCH(double, start);
    QFETCH(double, scale);
    QFETCH(double, zoom);
    // QCOMPARE on doubles compares fuzzily, so 1.1 × 1.1 matches 1.21.
    QCOMPARE(pinchZoom(start, scale), zoom);
}

// Names are matched case-sensitively, so "axial" and the empty name are unknown. Sagittal and
// Right give the same angles, as do Coronal and Posterior.
void TestView3dLogic::viewPresets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<double>("azimuth");
    QTest::addColumn<double>("elevation");
    QTest::newRow("Axial") << "Axial" << true << 0.0 << 90.0;
    QTest::newRow("Coronal") << "Coronal" << true << 0.0 << 0.0;
    QTest::newRow("Sagittal") << "Sagittal" << true << 90.0 << 0.0;
    QTest::newRow("Left") << "Left" << true << -90.0 << 0.0;
    QTest::newRow("Right") << "Right" << true << 90.0 << 0.0;
    QTest::newRow("Anterior") << "Anterior" << true << 180.0 << 0.0;
    QTest::newRow("Posterior") << "Posterior" << true << 0.0 << 0.0;
    QTest::newRow("lower case") << "axial" << false << 0.0 << 0.0;
    QTest::newRow("empty") << "" << false << 0.0 << 0.0;
}

void TestView3dLogic::viewPresets()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(double, azimuth);
    QFETCH(double, elevation);
    const std::optional<Angles> angles = viewPreset(name);
    QCOMPARE(angles.has_value(), known);
    // The optional is dereferenced only for known names. The braced Angles is wrapped in
    // parentheses so its comma does not split the macro's arguments.
    if (known) QCOMPARE(*angles, (Angles{azimuth, elevation}));
}

void TestView3dLogic::texts()
{
    // List comparisons check order as well as content, so these pin the order the menus show.
    QCOMPARE(viewPresetNames(), (QStringList{"Axial", "Coronal", "Sagittal", "Left", "Right", "Anterior", "Posterior"}));
    QCOMPARE(volumePresets(), (QStringList{"MR Brain", "Soft Tissue", "Muscle", "Bone", "Lung", "Vessel"}));
    QCOMPARE(renderModes(), (QList<VolumeRenderMode>{VolumeRenderMode::mip, VolumeRenderMode::volume}));
    QCOMPARE(modeLabel(VolumeRenderMode::mip), QStringLiteral("MIP"));
    QCOMPARE(modeName(VolumeRenderMode::volume), QStringLiteral("volume"));

    QCOMPARE(viewLabel(VolumeRenderMode::volume, "Bone", 90, 0, 1.5),
             QStringLiteral("3D Volume (Bone)  •  Az: 90°  El: 0°  ×1.5"));
    // MIP names no preset; whole degrees round, and never read "-0".
    QCOMPARE(viewLabel(VolumeRenderMode::mip, "Bone", -0.4, 19.6, 1), QStringLiteral("3D MIP  •  Az: 0°  El: 20°  ×1.0"));
    QCOMPARE(viewLabel(VolumeRenderMode::mip, "Muscle", -279.6, -90, 8), QStringLiteral("3D MIP  •  Az: -280°  El: -90°  ×8.0"));
    // Both values round to whole numbers: −600.6 gives −601 and 1499.5 gives 1500.
    QCOMPARE(windowLabel(40, 400), QStringLiteral("WC: 40  WW: 400"));
    QCOMPARE(windowLabel(-600.6, 1499.5), QStringLiteral("WC: -601  WW: 1500"));

    // Each spacing shows one decimal, so 0.661468 reads as 0.7.
    QCOMPARE(volumeSize(512, 512, 300, 0.661468, 0.661468, 2.5),
             QStringLiteral("512×512×300  Spacing: 0.7×0.7×2.5mm"));
    // The volume hint adds the preset clause after the same text used for MIP.
    QCOMPARE(panelHint(VolumeRenderMode::mip), QStringLiteral("Drag or use Az/El sliders  •  Pinch/slider for zoom"));
    QCOMPARE(panelHint(VolumeRenderMode::volume),
             QStringLiteral("Drag or use Az/El sliders  •  Pinch/slider for zoom  •  Preset controls color/opacity"));
}

// These rows mark a window as compact only when it is wider than tall and at most 500 high.
// 800×500 is compact, one pixel taller is not, and squares and portraits never are.
void TestView3dLogic::compactWindow_data()
{
    QTest::addColumn<QSizeF>("window");
    QTest::addColumn<bool>("compact");
    QTest::newRow("short landscape") << QSizeF(800, 500) << true;
    QTest::newRow("one taller") << QSizeF(800, 501) << false;
    QTest::newRow("square") << QSizeF(480, 480) << false;
    QTest::newRow("portrait") << QSizeF(400, 800) << false;
}

void TestView3dLogic::compactWindow()
{
    QFETCH(QSizeF, window);
    QFETCH(bool, compact);
    QCOMPARE(isCompact(window), compact);
}

// The picture is fitted to the view, centred, then scaled by the zoom about the view's centre. For
// 100×100 in 400×200 the fit is 200×200 at x = 100. Zoom 2 gives 400×400 centred on (200, 100),
// which is (0, −100); zoom 0.5 gives 100×100 at (150, 50). An empty side on either input gives a
// null rect.
void TestView3dLogic::pictureRect_data()
{
    QTest::addColumn<QSizeF>("view");
    QTest::addColumn<QSizeF>("picture");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QRectF>("rect");
    QTest::newRow("fitted by height, centred") << QSizeF(400, 200) << QSizeF(100, 100) << 1.0 << QRectF(100, 0, 200, 200);
    QTest::newRow("fitted by width") << QSizeF(200, 400) << QSizeF(100, 50) << 1.0 << QRectF(0, 150, 200, 100);
    QTest::newRow("zoom 2 about the centre") << QSizeF(400, 200) << QSizeF(100, 100) << 2.0 << QRectF(0, -100, 400, 400);
    QTest::newRow("zoom 0.5") << QSizeF(400, 200) << QSizeF(100, 100) << 0.5 << QRectF(150, 50, 100, 100);
    QTest::newRow("empty picture") << QSizeF(400, 200) << QSizeF(0, 0) << 1.0 << QRectF();
    QTest::newRow("empty view") << QSizeF(0, 200) << QSizeF(100, 100) << 1.0 << QRectF();
}

void TestView3dLogic::pictureRect()
{
    QFETCH(QSizeF, view);
    QFETCH(QSizeF, picture);
    QFETCH(double, zoom);
    QFETCH(QRectF, rect);
    QCOMPARE(View3d::pictureRect(view, picture, zoom), rect);
}

// The slider shows the value clamped to its range, while the value itself may lie outside, as a
// −280 azimuth does. An optional step divides the value: 1.234 / 0.01 gives 123, and 12 is clamped
// to the zoom maximum, giving 800. These expectations fix the window width limits at 1 and 4000,
// the centre minimum at −1000 and the azimuth minimum at −180.
void TestView3dLogic::sliderPositionsShowClamped()
{
    QCOMPARE(sliderPosition(5000, minWindowWidth, maxWindowWidth), 4000);
    QCOMPARE(sliderPosition(0, minWindowWidth, maxWindowWidth), 1);
    QCOMPARE(sliderPosition(-2000, minWindowCenter, maxWindowCenter), -1000);
    QCOMPARE(sliderPosition(-280, minAzimuth, maxAzimuth), -180);
    QCOMPARE(sliderPosition(1.234, minZoom, maxZoom, 0.01), 123);
    QCOMPARE(sliderPosition(12, minZoom, maxZoom, 0.01), 800);
}

void TestView3dLogic::renderReply_data()
{
    QTest::addColumn<QVariantMap>("reply");
    // failure is the ReplyError message; error is the text the renderer reported.
    QTest::addColumn<QString>("failure");  // empty: the reply reads
    QTest::addColumn<QString>("error");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("quick");
    const QVariantMap good{{"width", qint64(3)},
                           {"height", qint64(2)},
                           {"data", QByteArray(6, 'x')},
                           {"samplesPerPixel", qint64(1)}};
    // An invalid QVariant removes the key; any other value replaces it.
    const auto with = [&](const QString &key, const QVariant &value) {
        QVariantMap reply = good;
        if (value.isValid()) reply.insert(key, value);
        else reply.remove(key);
        return reply;
    };
    // A good reply describes 3×2 pixels, one sample each, in 6 bytes.
    QTest::newRow("good") << good << QString() << QString() << QSize(3, 2) << false;
    // The size is read as it is: an empty picture is the caller's to refuse.
    QTest::newRow("zero width reads") << with("width", qint64(0)) << QString() << QString() << QSize(0, 2) << false;
    // An "error" key alone reads without throwing. Width and height then come back as 0, hence
    // QSize(0, 0) rather than the null QSize that throwing rows carry but never compare.
    QTest::newRow("plug-in error wins") << QVariantMap{{"error", QStringLiteral("volume gone")}} << QString()
                                        << QStringLiteral("volume gone") << QSize(0, 0) << false;
    QTest::newRow("error of the wrong kind") << QVariantMap{{"error", qint64(3)}}
                                             << QStringLiteral("Render reply: \"error\" is not text")
                                             << QString() << QSize() << false;
    QTest::newRow("no width") << with("width", QVariant()) << QStringLiteral("Render reply: \"width\" is missing")
                              << QString() << QSize() << false;
    // Whole numbers must arrive as integers: the text "3" and the real 2.0 are refused rather than
    // converted.
    QTest::newRow("width as text") << with("width", QStringLiteral("3"))
                                   << QStringLiteral("Render reply: \"width\" is not a whole number")
                                   << QString() << QSize() << false;
    QTest::newRow("height as real") << with("height", 2.0)
                                    << QStringLiteral("Render reply: \"height\" is not a whole number")
                                    << QString() << QSize() << false;
    QTest::newRow("no data") << with("data", QVariant()) << QStringLiteral("Render reply: \"data\" is missing")
                             << QString() << QSize() << false;
    QTest::newRow("data as text") << with("data", QStringLiteral("xxxxxx"))
                                  << QStringLiteral("Render reply: \"data\" is not bytes") << QString()
                                  << QSize() << false;
    // A quick picture of a view that moves says so; the final one may leave it out.
    QTest::newRow("quick picture") << with("preview", true) << QString() << QString() << QSize(3, 2) << true;
    QTest::newRow("final, said") << with("preview", false) << QString() << QString() << QSize(3, 2) << false;
    QTest::newRow("preview as text") << with("preview", QStringLiteral("yes"))
                                     << QStringLiteral("Render reply: \"preview\" is not a flag") << QString()
                                     << QSize() << false;
}

void TestView3dLogic::renderReply()
{
    QFETCH(QVariantMap, reply);
    QFETCH(QString, failure);
    QFETCH(QString, error);
    QFETCH(QSize, size);
    QFETCH(bool, quick);
    // A successful read must be one the row expected to read. The bytes are compared only when
    // there is no renderer error. A thrown ReplyError must carry exactly the expected message; any
    // other exception escapes the test.
    try {
        const RenderReply read = parseRenderReply(reply);
        QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("read, expected: ") + failure));
        QCOMPARE(read.error.value_or(QString()), error);
        QCOMPARE(QSize(int(read.width), int(read.height)), size);
        if (!read.error) QCOMPARE(read.data, reply.value(QStringLiteral("data")).toByteArray());
        QCOMPARE(read.quick, quick);
    } catch (const ReplyError &e) {
        QCOMPARE(QString::fromUtf8(e.what()), failure);
    }
}

// These functions need no application object, so QTEST_APPLESS_MAIN runs the tests without one.
QTEST_APPLESS_MAIN(TestView3dLogic)
#include "tst_view3d_logic.moc"
