// A request made while a render runs waits in a single slot, the newest
// replacing an older one, and is sent with the model's values of that
// moment when the running one ends: the final render at the end of a drag
// is never lost, and the picture ends up matching the angles shown.
// isRendering3d stays set until the slot is empty, and through the one
// repeat that replaces a quick MIP of a view that has stopped.

#include "pages/dicom_viewer/view3d/view3d_controller.h"

#include "pages/dicom_viewer/image/open_rules.h"

#include "pages/dicom_viewer/view3d/panel3d.h"
#include "pages/dicom_viewer/view3d/render_reply.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "pages/dicom_viewer/view3d/volume_view.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "shell/frame_image.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QLayout>
#include <QTimer>

#include <exception>

namespace {
const QString unavailable = QStringLiteral("3D view unavailable for this file/series.");
constexpr int unavailableMs = 4000;

bool isVolume(const DicomViewerModel &m)
{
    return m.renderMode == VolumeRenderMode::volume;
}
}  // namespace

View3dController::View3dController(const ViewerContext &context, Hooks hooks, QObject *parent)
    : QObject(parent), m_ctx(context), m_hooks(std::move(hooks))
{
}

View3dController::~View3dController() = default;

void View3dController::fileKnown(const QString &modality)
{
    m().volumePreset = OpenRules::volumePresetFor(modality, m().volumePreset);
}

void View3dController::dispose()
{
    if (_render3dDebounce) _render3dDebounce->stop();
    if (_settle3d) _settle3d->stop();
    m_3d.pending.reset();
}

QCoro::Task<void> View3dController::_open3dView()
{
    QPointer<View3dController> self(this);
    if (!shown()) co_return;
    if (m().is3dMode) {
        _toggle3dMode();
        co_return;
    }
    // A second command while the volume is on its way changes nothing.
    if (m_3d.opening) co_return;
    if (!m().volumeId) {
        QStringList files = m().seriesFiles;
        if (files.isEmpty() && m().currentFilePath) files << *m().currentFilePath;
        if (!files.isEmpty()) {
            m_3d.opening = true;
            // Joins a build that already runs rather than starting a second.
            co_await m_hooks.buildVolume(files);
            if (!self) co_return;
            m_3d.opening = false;
        }
    }
    if (!shown()) co_return;
    if (!m().volumeId) {
        showMessage(m_ctx.page, unavailable, MessageColour::Orange, unavailableMs);
        co_return;
    }
    // The command asked for 3D: never toggled back out after the wait.
    if (!m().is3dMode) _toggle3dMode();
}

void View3dController::_toggle3dMode()
{
    if (!shown() || !m().volumeId) return;
    const QWidget *window = m_ctx.page->window();
    const bool compact = View3d::isCompact(QSizeF(window->size()));
    m_ctx.setState([&] {
        DicomViewerModel &model = m();
        model.is3dMode = !model.is3dMode;
        if (!model.is3dMode) return;
        _panel3dExpanded = !compact;
        model.mprMode = false;
        if (model.windowCenter3d == 0 && model.windowWidth3d == 0) {
            model.windowCenter3d = model.volumeWindowCenter;
            model.windowWidth3d = model.volumeWindowWidth;
        }
    });
    if (m().is3dMode) _render3d(isVolume(m()));
}

QCoro::Task<void> View3dController::_render3d(bool preview)
{
    QPointer<View3dController> self(this);
    if (!shown() || !m().volumeId) co_return;
    // A request sent now carries what a waiting debounce would have sent.
    if (_render3dDebounce) _render3dDebounce->stop();
    if (m_3d.inFlight) {
        m_3d.pending = preview;
        co_return;
    }
    m_3d.inFlight = true;
    m_ctx.setState([&] { m().isRendering3d = true; });

    std::optional<bool> next = preview;
    std::optional<QImage> picture;
    bool pictureQuick = false;
    bool repeat = false;  // the request going out asks the last view again, for its final picture
    while (next) {
        const bool flag = *next;
        const DicomViewerModel &model = m();
        const qint64 volume = *model.volumeId;
        const VolumeRenderMode mode = model.renderMode;
        DcmtkBridge *bridge = m_ctx.bridge;
        std::optional<QImage> rendered;
        bool quick = false;
        try {
            std::optional<QVariantMap> reply;
            if (mode == VolumeRenderMode::mip)
                reply = co_await bridge->renderMip(volume, model.elevation, model.azimuth, model.windowCenter3d,
                                                   model.windowWidth3d);
            else
                reply = co_await bridge->renderVolume(volume, model.volumePreset, flag, model.elevation, model.azimuth,
                                                      model.windowCenter3d, model.windowWidth3d);
            if (!reply || !self || !shown()) {
                qDebug().noquote() << QStringLiteral("[3D] render returned null (mode=") + View3d::modeName(mode) +
                                          QLatin1Char(')');
            } else if (const RenderReply answer = parseRenderReply(*reply); answer.error) {
                qDebug().noquote() << QStringLiteral("[3D] render error: ") + *answer.error;
            } else if (answer.width < 1 || answer.height < 1) {
                // An empty picture cannot be fitted into the view.
                qDebug().noquote()
                    << QStringLiteral("[3D] render error: empty picture (%1 x %2)").arg(answer.width).arg(answer.height);
            } else {
                rendered = convertRgbaToImage(answer.data, answer.width, answer.height);
                quick = mode == VolumeRenderMode::mip && answer.quick;
            }
        } catch (const ReplyError &error) {
            qDebug().noquote() << QStringLiteral("[3D] render error: ") + QString::fromUtf8(error.what());
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[3D] render exception: ") + QString::fromUtf8(error.what());
        }
        // A closed page empties the slot; nothing more is shown or sent.
        if (!self || !shown()) co_return;
        const bool answeredQuick = rendered && quick;
        if (rendered) {
            picture = std::move(rendered);
            pictureQuick = quick;
        }
        next = std::exchange(m_3d.pending, std::nullopt);
        if (!m().volumeId) next.reset();
        // The view has stopped on a quick picture: once more with the same
        // angles, which the plug-in answers with the final one.
        const bool again = !next && answeredQuick && !repeat && !viewMoving();
        repeat = again;
        if (again) next = false;
        if (next && picture) {
            m_ctx.setState([&] {
                m().image3d = std::move(picture);
                m_3d.quickShown = pictureQuick;
            });
            picture.reset();
        }
    }
    m_3d.inFlight = false;
    m_ctx.setState([&] {
        if (picture) {
            m().image3d = std::move(picture);
            m_3d.quickShown = pictureQuick;
        }
        m().isRendering3d = false;
    });
}

void View3dController::_debouncedMipRender(bool preview)
{
    if (!shown()) return;
    if (!_render3dDebounce) {
        _render3dDebounce = std::make_unique<QTimer>();
        _render3dDebounce->setSingleShot(true);
        _render3dDebounce->setInterval(View3d::debounceMs);
        connect(_render3dDebounce.get(), &QTimer::timeout, this, [this] { _render3d(m_3d.debouncedPreview); });
    }
    m_3d.debouncedPreview = preview;
    _render3dDebounce->start();
    viewMoved();
}

bool View3dController::viewMoving() const
{
    return _settle3d && _settle3d->isActive();
}

void View3dController::viewMoved()
{
    if (!_settle3d) {
        _settle3d = std::make_unique<QTimer>();
        _settle3d->setSingleShot(true);
        _settle3d->setInterval(View3d::settleMs);
        // A render still running asks again itself when it ends.
        connect(_settle3d.get(), &QTimer::timeout, this, [this] {
            if (m_3d.quickShown && !m_3d.inFlight) _render3d(false);
        });
    }
    _settle3d->start();
}

void View3dController::viewStopped()
{
    if (_settle3d) _settle3d->stop();
}

void View3dController::_applyViewPreset(const QString &name)
{
    const std::optional<View3d::Angles> angles = View3d::viewPreset(name);
    if (!angles || !shown()) return;
    m_ctx.setState([&] {
        m().azimuth = angles->azimuth;
        m().elevation = angles->elevation;
    });
    _render3d(isVolume(m()));
}

void View3dController::_setVolumePreset(const QString &name)
{
    if (!shown() || name.isEmpty() || name == m().volumePreset) return;
    m_ctx.setState([&] { m().volumePreset = name; });
    // In MIP the preset is only kept for later.
    if (m().is3dMode && isVolume(m())) _render3d(true);
}

void View3dController::_set3dRenderMode(std::optional<VolumeRenderMode> mode)
{
    if (!shown() || !mode || *mode == m().renderMode) return;
    m_ctx.setState([&] { m().renderMode = *mode; });
    if (m().is3dMode) _render3d(isVolume(m()));
}

void View3dController::_onMipScaleStart()
{
    _zoom3dAtScaleStart = m().zoom3d;
}

void View3dController::_onMipScaleUpdate(int pointers, QPointF delta, double scale)
{
    if (!shown()) return;
    m_ctx.setState([&] {
        DicomViewerModel &model = m();
        if (pointers < 2) {
            const View3d::Angles angles = View3d::drag({model.azimuth, model.elevation}, delta);
            model.azimuth = angles.azimuth;
            model.elevation = angles.elevation;
        } else {
            model.zoom3d = View3d::pinchZoom(_zoom3dAtScaleStart, scale);
        }
    });
    _debouncedMipRender(isVolume(m()));
}

void View3dController::_onMipScaleEnd()
{
    if (!shown()) return;
    viewStopped();
    _render3d(false);
}

void View3dController::_resetMipView()
{
    if (!shown()) return;
    m_ctx.setState([&] {
        m().elevation = View3d::resetElevation;
        m().azimuth = View3d::resetAzimuth;
        m().zoom3d = View3d::resetZoom;
    });
    viewStopped();
    _render3d(false);
}

VolumeView *View3dController::_buildMipView()
{
    if (!m_3d.view) {
        QWidget *place = m_hooks.viewPlace();
        m_3d.view = new VolumeView(place);
        place->layout()->addWidget(m_3d.view);
        m_3d.view->onScaleStart = [this] { _onMipScaleStart(); };
        m_3d.view->onScaleUpdate = [this](int pointers, QPointF delta, double scale) {
            _onMipScaleUpdate(pointers, delta, scale);
        };
        m_3d.view->onScaleEnd = [this] { _onMipScaleEnd(); };
        m_3d.view->onReset = [this] { _resetMipView(); };
    }
    const DicomViewerModel &model = m();
    VolumeView::Content content;
    content.image = model.image3d;
    content.zoom = model.zoom3d;
    content.busy = model.isRendering3d;
    content.viewLabel =
        View3d::viewLabel(model.renderMode, model.volumePreset, model.azimuth, model.elevation, model.zoom3d);
    content.windowLabel = View3d::windowLabel(model.windowCenter3d, model.windowWidth3d);
    m_3d.view->setContent(std::move(content));
    return m_3d.view;
}

void View3dController::syncPanel(QWidget *bottomBar)
{
    if (!m_panel) {
        m_panel = new Panel3d(bottomBar);
        bottomBar->layout()->addWidget(m_panel);
        connectPanel();
    }
    m_panel->sync(m(), _panel3dExpanded);
}

void View3dController::connectPanel()
{
    Panel3d *p = m_panel;
    connect(p, &Panel3d::handleClicked, this, [this] { m_ctx.setState([this] { _panel3dExpanded = !_panel3dExpanded; }); });
    connect(p, &Panel3d::modeChosen, this, [this](VolumeRenderMode mode) { _set3dRenderMode(mode); });
    connect(p, &Panel3d::presetChosen, this, &View3dController::_setVolumePreset);
    connect(p, &Panel3d::viewChosen, this, &View3dController::_applyViewPreset);
    // A slider of the window or the angles: the field, then a debounced render.
    const auto rendering = [this](void (Panel3d::*moved)(int), double DicomViewerModel::*field) {
        connect(m_panel, moved, this, [this, field](int value) {
            m_ctx.setState([&] { m().*field = value; });
            _debouncedMipRender(isVolume(m()));
        });
    };
    rendering(&Panel3d::widthMoved, &DicomViewerModel::windowWidth3d);
    rendering(&Panel3d::centreMoved, &DicomViewerModel::windowCenter3d);
    rendering(&Panel3d::azimuthMoved, &DicomViewerModel::azimuth);
    rendering(&Panel3d::elevationMoved, &DicomViewerModel::elevation);
    // The zoom scales the last picture; a render follows only once it settles.
    connect(p, &Panel3d::zoomMoved, this, [this](double zoom) { m_ctx.setState([&] { m().zoom3d = zoom; }); });
    connect(p, &Panel3d::zoomSettled, this, [this] {
        viewStopped();
        _render3d(false);
    });
}
