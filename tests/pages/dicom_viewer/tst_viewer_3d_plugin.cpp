// The 3D view against the real plug-in on a series built in the test:
// entering, a drag, a preset, a mode switch, the picture at the reply's
// size, the final picture once a turning view stops, and the view in its
// layouts and themes.

#include "app/my_app.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "pages/dicom_viewer/view3d/panel3d.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/view3d/volume_view.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/volume_renderer.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/frame_image.h"
#include "shell/nav/router.h"
#include "shell/theme_controller.h"
#include "support/viewer_harness.h"
#include "support/volume_fixtures.h"

#include <QComboBox>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cmath>

using namespace volume_fixtures;

namespace {
// 32 x 28 x 24 voxels of 1 x 1 x 1.5 mm: a bright ball and a dimmer rod.
constexpr int Nx = 32, Ny = 28, Nz = 24;

double phantom(const Vec3 &p)
{
    const double dx = p[0] - 12, dy = p[1] - 14, dz = p[2] - 18;
    if (std::sqrt(dx * dx + dy * dy + dz * dz) <= 6) return 1200.0;
    const double rx = p[0] - 22, ry = p[1] - 10;
    if (std::sqrt(rx * rx + ry * ry) <= 2.5) return 300.0;
    return -1000.0;
}

SeriesSpec series()
{
    SeriesSpec s;
    s.phantom = phantom;
    s.columns = Nx;
    s.rows = Ny;
    s.positions = slicePositions({0, 0, 0}, {0, 0, 1.5}, Nz);
    return s;
}

// With VELMORA_SCREENSHOT_DIR set, the window as shown is saved there.
void saveShot(QWidget *widget, const QString &name, int settleMs = 100)
{
    const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QTest::qWait(settleMs);
    widget->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Brightest grey of the picture.
int brightest(const QImage &image)
{
    int best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) best = std::max(best, qGray(image.pixel(x, y)));
    return best;
}
}  // namespace

class TestViewer3dPlugin : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void enterDragPresetAndMode();
    void shownInEveryLayoutAndTheme();
    void turningView_endsOnTheFinalPicture();

private:
    DicomViewerWidgetState *openBuilt();
    void waitRendered(DicomViewerWidgetState *state);
    void closePage();

    std::unique_ptr<ViewerHarness> m_env;
    std::unique_ptr<QTemporaryDir> m_dir;
    QPointer<DicomViewerWidget> m_page;
    QStringList m_series;
};

void TestViewer3dPlugin::init()
{
    m_env = std::make_unique<ViewerHarness>(ViewerHarness::Channel::plugin, &m_page);
    m_dir = std::make_unique<QTemporaryDir>();
    m_series = writeSeries(m_dir->path(), series());
    m_env->window()->resize(900, 1000);
}

void TestViewer3dPlugin::cleanup()
{
    if (m_page) closePage();
    m_env.reset();
}

DicomViewerWidgetState *TestViewer3dPlugin::openBuilt()
{
    return m_env->openSeries(m_series, ViewerHarness::Wait::planes);
}

void TestViewer3dPlugin::waitRendered(DicomViewerWidgetState *state)
{
    QTest::qWait(60);  // past the debounce
    QTRY_VERIFY_WITH_TIMEOUT(!state->_model->isRendering3d, 20000);
}

void TestViewer3dPlugin::closePage()
{
    QVERIFY(m_env->closePage());
}

void TestViewer3dPlugin::enterDragPresetAndMode()
{
    DicomViewerWidgetState *state = openBuilt();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    QCOMPARE(m.volumeDepth, Nz);
    state->view3d()._open3dView();
    QVERIFY(m.is3dMode);
    waitRendered(state);
    QVERIFY(m.image3d);

    // The picture is the reply's, at its size.
    const std::optional<QVariantMap> reply = syncWait(
        DcmtkBridge::instance().renderMip(*m.volumeId, m.elevation, m.azimuth, m.windowCenter3d, m.windowWidth3d));
    QVERIFY(reply && !reply->contains(QStringLiteral("error")));
    QCOMPARE(m.image3d->size(), QSize(int(reply->value(QStringLiteral("width")).toLongLong()),
                                      int(reply->value(QStringLiteral("height")).toLongLong())));
    QVERIFY(brightest(*m.image3d) > 200);  // the ball, at the volume's window
    auto *view = m_page->findChild<VolumeView *>();
    QVERIFY(view->isVisible());

    // A drag turns the view; the picture that stays is the one of the last angles.
    const qint64 before = m.image3d->cacheKey();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(200, 300));
    for (int i = 1; i <= 10; ++i) {
        QTest::mouseMove(view, QPoint(200 + 10 * i, 300 - 5 * i));
        QTest::qWait(8);
    }
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(300, 250));
    QCOMPARE(m.azimuth, 70.0);
    QCOMPARE(m.elevation, 55.0);
    waitRendered(state);
    QVERIFY(m.image3d->cacheKey() != before);
    const std::optional<QVariantMap> turned =
        syncWait(DcmtkBridge::instance().renderMip(*m.volumeId, 55, 70, m.windowCenter3d, m.windowWidth3d));
    QVERIFY(turned);
    const QImage expected = convertRgbaToImage(turned->value(QStringLiteral("data")).toByteArray(),
                                                       turned->value(QStringLiteral("width")).toLongLong(),
                                                       turned->value(QStringLiteral("height")).toLongLong());
    QCOMPARE(m.image3d->convertToFormat(QImage::Format_RGBA8888), expected.convertToFormat(QImage::Format_RGBA8888));

    // Volume rendering through the panel, then another preset.
    QComboBox *mode = state->view3d().panel()->modeBox();
    const qint64 mipPicture = m.image3d->cacheKey();
    Q_EMIT mode->activated(1);
    QCOMPARE(m.renderMode, VolumeRenderMode::volume);
    waitRendered(state);
    QVERIFY(m.image3d->cacheKey() != mipPicture);
    const QImage muscle = *m.image3d;
    state->view3d()._setVolumePreset(QStringLiteral("Bone"));
    waitRendered(state);
    QVERIFY(m.image3d->cacheKey() != muscle.cacheKey());
    QCOMPARE(m.image3d->size().isEmpty(), false);

    // Leaving shows the 2D frame; the MPR view does not come back.
    state->view3d()._open3dView();
    QVERIFY(!m.is3dMode);
    QCOMPARE(m_page->findChild<ViewerArea *>()->shownCase(), ViewerArea::Case::image);
}

void TestViewer3dPlugin::shownInEveryLayoutAndTheme()
{
    for (ThemeMode theme : {ThemeMode::Light, ThemeMode::Dark}) {
        MyAppState app([] { return Brightness::Light; });
        app.setThemeMode(theme);
        QTest::qWait(ThemeController::themeFadeMs + 50);
        const QString themeName = theme == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark");
        m_env->window()->resize(900, 1000);
        DicomViewerWidgetState *state = openBuilt();
        QVERIFY(state);
        for (QSize size : {QSize(900, 1000), QSize(420, 760)}) {
            m_env->window()->resize(size);
            saveShot(m_page, QStringLiteral("mpr_bar_%1_%2").arg(themeName, size.width() > 600 ? "wide" : "narrow"));
        }
        state->setState([&] { state->_model->maximizedPanel = 2; });
        saveShot(m_page, QStringLiteral("mpr_bar_coronal_") + themeName);
        state->setState([&] { state->_model->maximizedPanel = -1; });

        m_env->window()->resize(900, 1000);
        state->view3d()._open3dView();
        waitRendered(state);
        auto *view = m_page->findChild<VolumeView *>();
        for (VolumeRenderMode mode : {VolumeRenderMode::mip, VolumeRenderMode::volume}) {
            state->view3d()._set3dRenderMode(mode);
            state->view3d()._setVolumePreset(QStringLiteral("Bone"));
            state->view3d()._applyViewPreset(QStringLiteral("Anterior"));
            waitRendered(state);
            const QString name = mode == VolumeRenderMode::mip ? QStringLiteral("mip") : QStringLiteral("volume");
            for (QSize size : {QSize(900, 1000), QSize(420, 760)}) {
                m_env->window()->resize(size);
                QTest::qWait(30);
                // The view stays black in either theme.
                const QImage shot = view->grab().toImage();
                QVERIFY(QColor(shot.pixel(1, shot.height() - 2)).lightness() < 16);
                saveShot(m_page,
                         QStringLiteral("3d_%1_open_%2_%3").arg(name, themeName, size.width() > 600 ? "wide" : "narrow"));
            }
            QTest::mouseClick(state->view3d().panel()->handle(), Qt::LeftButton);
            QVERIFY(!state->view3d().panel3dExpanded());
            saveShot(m_page, QStringLiteral("3d_%1_collapsed_%2_narrow").arg(name, themeName));
            m_env->window()->resize(900, 1000);
            saveShot(m_page, QStringLiteral("3d_%1_collapsed_%2_wide").arg(name, themeName));
            QTest::mouseClick(state->view3d().panel()->handle(), Qt::LeftButton);
        }

        // The busy indicator over the last picture while a render runs.
        state->view3d()._render3d(false);
        QVERIFY(state->_model->isRendering3d);
        QVERIFY(view->busyIndicator()->isVisible());
        if (!qEnvironmentVariable("VELMORA_SCREENSHOT_DIR").isEmpty())
            view->window()->grab().save(qEnvironmentVariable("VELMORA_SCREENSHOT_DIR") + QStringLiteral("/3d_busy_") +
                                        themeName + QStringLiteral(".png"));
        waitRendered(state);

        // A short landscape window starts the panel collapsed.
        state->view3d()._open3dView();
        m_env->window()->resize(800, 460);
        QTest::qWait(30);
        state->view3d()._open3dView();
        QVERIFY(!state->view3d().panel3dExpanded());
        waitRendered(state);
        saveShot(m_page, QStringLiteral("3d_short_landscape_") + themeName);
        closePage();
    }
}

// A drag's release, and an angle slider once it stops, leave the final
// picture of the last angles, in both modes; while the view turns the
// plug-in may answer quick pictures. With VELMORA_SCREENSHOT_DIR set, the
// view is saved while it turns and after it stops.
void TestViewer3dPlugin::turningView_endsOnTheFinalPicture()
{
    DicomViewerWidgetState *state = openBuilt();
    QVERIFY(state);
    const DicomViewerModel &m = *state->_model;
    state->view3d()._open3dView();
    waitRendered(state);
    auto *view = m_page->findChild<VolumeView *>();
    // What the plug-in answers for the view shown, asked twice: the same
    // angles again always get the final picture.
    const auto finalPicture = [&] {
        std::optional<QVariantMap> reply;
        for (int i = 0; i < 2; ++i)
            reply = m.renderMode == VolumeRenderMode::mip
                ? syncWait(DcmtkBridge::instance().renderMip(*m.volumeId, m.elevation, m.azimuth, m.windowCenter3d,
                                                             m.windowWidth3d))
                : syncWait(DcmtkBridge::instance().renderVolume(*m.volumeId, m.volumePreset, false, m.elevation,
                                                                m.azimuth, m.windowCenter3d, m.windowWidth3d));
        return convertRgbaToImage(reply->value(QStringLiteral("data")).toByteArray(),
                                  reply->value(QStringLiteral("width")).toLongLong(),
                                  reply->value(QStringLiteral("height")).toLongLong())
            .convertToFormat(QImage::Format_RGBA8888);
    };
    const auto shownPicture = [&] { return m.image3d->convertToFormat(QImage::Format_RGBA8888); };

    for (VolumeRenderMode mode : {VolumeRenderMode::mip, VolumeRenderMode::volume}) {
        state->view3d()._set3dRenderMode(mode);
        state->view3d()._setVolumePreset(QStringLiteral("Bone"));
        waitRendered(state);
        const QString name = mode == VolumeRenderMode::mip ? QStringLiteral("mip") : QStringLiteral("volume");

        // A drag, each step rendered before the next, then the release.
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(200, 300));
        for (int i = 1; i <= 4; ++i) {
            QTest::mouseMove(view, QPoint(200 + 12 * i, 300 - 4 * i));
            waitRendered(state);
        }
        saveShot(m_page, QStringLiteral("3d_%1_turning").arg(name), 0);
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(248, 284));
        waitRendered(state);
        QCOMPARE(shownPicture(), finalPicture());
        saveShot(m_page, QStringLiteral("3d_%1_released").arg(name));

        // The azimuth slider, a step at a time; nothing is released. MIP
        // ends on the final picture; volume rendering keeps its preview.
        QSlider *azimuth = state->view3d().panel()->azimuthSlider();
        for (int i = 1; i <= 4; ++i) {
            azimuth->setValue(azimuth->value() + 6);
            waitRendered(state);
        }
        QCOMPARE(m.azimuth, double(azimuth->value()));
        if (mode == VolumeRenderMode::mip) {
            QTest::qWait(View3d::settleMs);
            waitRendered(state);
            QCOMPARE(shownPicture(), finalPicture());
            QCOMPARE(m.image3d->size(), QSize(dcmtk_plugin::FinalRenderSize, dcmtk_plugin::FinalRenderSize));
        }
        saveShot(m_page, QStringLiteral("3d_%1_slider_stopped").arg(name));
    }
}

QTEST_MAIN(TestViewer3dPlugin)
#include "tst_viewer_3d_plugin.moc"
