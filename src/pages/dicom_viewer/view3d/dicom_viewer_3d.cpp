// The 3D view: entering and leaving it, the render requests with their
// debounce, the named views, presets and modes, the gestures, and the view.
//
// One render is outstanding at a time. A request made while it runs waits
// in a single slot, the newest replacing an older one, and is sent with the
// model's values of that moment when the running one ends: the final render
// at the end of a drag is never lost, and the picture ends up matching the
// angles shown. isRendering3d stays set until the slot is empty.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/view3d/view3d_logic.h"
#include "pages/dicom_viewer/image/viewer_area.h"
#include "pages/dicom_viewer/view3d/volume_view.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "shell/transient_message.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>

namespace {
const QString unavailable = QStringLiteral("3D view unavailable for this file/series.");
constexpr int unavailableMs = 4000;

bool isVolume(const DicomViewerModel &m)
{
    return m.renderMode == VolumeRenderMode::volume;
}
}  // namespace

QCoro::Task<void> DicomViewerWidgetState::_open3dView()
{
    QPointer<DicomViewerWidgetState> self(this);
    if (m_disposed) co_return;
    if (_model->is3dMode) {
        _toggle3dMode();
        co_return;
    }
    // A second command while the volume is on its way changes nothing.
    if (m_3d.opening) co_return;
    if (!_model->volumeId) {
        QStringList files = _model->seriesFiles;
        if (files.isEmpty() && _model->currentFilePath) files << *_model->currentFilePath;
        if (!files.isEmpty()) {
            m_3d.opening = true;
            // Joins a build that already runs rather than starting a second.
            co_await _tryBuildMprVolume(files);
            if (!self) co_return;
            m_3d.opening = false;
        }
    }
    if (m_disposed) co_return;
    if (!_model->volumeId) {
        showMessage(m_widget, unavailable, MessageColour::Orange, unavailableMs);
        co_return;
    }
    // The command asked for 3D: never toggled back out after the wait.
    if (!_model->is3dMode) _toggle3dMode();
}

void DicomViewerWidgetState::_toggle3dMode()
{
    if (m_disposed || !_model->volumeId) return;
    const QWidget *window = m_widget->window();
    const bool compact = View3d::isCompact(QSizeF(window->size()));
    setState([&] {
        DicomViewerModel &m = *_model;
        m.is3dMode = !m.is3dMode;
        if (!m.is3dMode) return;
        _panel3dExpanded = !compact;
        m.mprMode = false;
        if (m.windowCenter3d == 0 && m.windowWidth3d == 0) {
            m.windowCenter3d = m.volumeWindowCenter;
            m.windowWidth3d = m.volumeWindowWidth;
        }
    });
    if (_model->is3dMode) _render3d(isVolume(*_model));
}

QCoro::Task<void> DicomViewerWidgetState::_render3d(bool preview)
{
    QPointer<DicomViewerWidgetState> self(this);
    if (m_disposed || !_model->volumeId) co_return;
    // A request sent now carries what a waiting debounce would have sent.
    if (_render3dDebounce) _render3dDebounce->stop();
    if (m_3d.inFlight) {
        m_3d.pending = preview;
        co_return;
    }
    m_3d.inFlight = true;
    setState([&] { _model->isRendering3d = true; });

    std::optional<bool> next = preview;
    std::optional<QImage> picture;
    while (next) {
        const bool flag = *next;
        const DicomViewerModel &m = *_model;
        const qint64 volume = *m.volumeId;
        const VolumeRenderMode mode = m.renderMode;
        std::optional<QImage> rendered;
        try {
            std::optional<QVariantMap> reply;
            if (mode == VolumeRenderMode::mip)
                reply = co_await _bridge->renderMip(volume, m.elevation, m.azimuth, m.windowCenter3d, m.windowWidth3d);
            else
                reply = co_await _bridge->renderVolume(volume, m.volumePreset, flag, m.elevation, m.azimuth,
                                                       m.windowCenter3d, m.windowWidth3d);
            if (!reply || !self || m_disposed) {
                qDebug().noquote() << QStringLiteral("[3D] render returned null (mode=") + View3d::modeName(mode) +
                                          QLatin1Char(')');
            } else if (const QVariant error = reply->value(QStringLiteral("error")); !error.isNull()) {
                qDebug().noquote() << QStringLiteral("[3D] render error: ") + error.toString();
            } else {
                const qint64 width = reply->value(QStringLiteral("width")).value<qint64>();
                const qint64 height = reply->value(QStringLiteral("height")).value<qint64>();
                // An empty picture cannot be fitted into the view.
                if (width < 1 || height < 1)
                    qDebug().noquote() << QStringLiteral("[3D] render error: empty picture (%1 x %2)").arg(width).arg(height);
                else
                    rendered =
                        image()._convertRgbaToImage(reply->value(QStringLiteral("data")).toByteArray(), width, height);
            }
        } catch (const std::exception &error) {
            qDebug().noquote() << QStringLiteral("[3D] render exception: ") + QString::fromUtf8(error.what());
        }
        // A closed page empties the slot; nothing more is shown or sent.
        if (!self || m_disposed) co_return;
        if (rendered) picture = std::move(rendered);
        next = std::exchange(m_3d.pending, std::nullopt);
        if (!_model->volumeId) next.reset();
        if (next && picture) {
            setState([&] { _model->image3d = std::move(picture); });
            picture.reset();
        }
    }
    m_3d.inFlight = false;
    setState([&] {
        if (picture) _model->image3d = std::move(picture);
        _model->isRendering3d = false;
    });
}

void DicomViewerWidgetState::_debouncedMipRender(bool preview)
{
    if (m_disposed) return;
    if (!_render3dDebounce) {
        _render3dDebounce = std::make_unique<QTimer>();
        _render3dDebounce->setSingleShot(true);
        _render3dDebounce->setInterval(View3d::debounceMs);
        connect(_render3dDebounce.get(), &QTimer::timeout, this, [this] { _render3d(m_3d.debouncedPreview); });
    }
    m_3d.debouncedPreview = preview;
    _render3dDebounce->start();
}

void DicomViewerWidgetState::_applyViewPreset(const QString &name)
{
    const std::optional<View3d::Angles> angles = View3d::viewPreset(name);
    if (!angles || m_disposed) return;
    setState([&] {
        _model->azimuth = angles->azimuth;
        _model->elevation = angles->elevation;
    });
    _render3d(isVolume(*_model));
}

void DicomViewerWidgetState::_setVolumePreset(const QString &name)
{
    if (m_disposed || name.isEmpty() || name == _model->volumePreset) return;
    setState([&] { _model->volumePreset = name; });
    // In MIP the preset is only kept for later.
    if (_model->is3dMode && isVolume(*_model)) _render3d(true);
}

void DicomViewerWidgetState::_set3dRenderMode(std::optional<VolumeRenderMode> mode)
{
    if (m_disposed || !mode || *mode == _model->renderMode) return;
    setState([&] { _model->renderMode = *mode; });
    if (_model->is3dMode) _render3d(isVolume(*_model));
}

void DicomViewerWidgetState::_onMipScaleStart()
{
    _zoom3dAtScaleStart = _model->zoom3d;
}

void DicomViewerWidgetState::_onMipScaleUpdate(int pointers, QPointF delta, double scale)
{
    if (m_disposed) return;
    setState([&] {
        DicomViewerModel &m = *_model;
        if (pointers < 2) {
            const View3d::Angles angles = View3d::drag({m.azimuth, m.elevation}, delta);
            m.azimuth = angles.azimuth;
            m.elevation = angles.elevation;
        } else {
            m.zoom3d = View3d::pinchZoom(_zoom3dAtScaleStart, scale);
        }
    });
    _debouncedMipRender(isVolume(*_model));
}

void DicomViewerWidgetState::_onMipScaleEnd()
{
    if (m_disposed) return;
    _render3d(false);
}

void DicomViewerWidgetState::_resetMipView()
{
    if (m_disposed) return;
    setState([&] {
        _model->elevation = View3d::resetElevation;
        _model->azimuth = View3d::resetAzimuth;
        _model->zoom3d = View3d::resetZoom;
    });
    _render3d(false);
}

VolumeView *DicomViewerWidgetState::_buildMipView()
{
    if (!m_3d.view) {
        m_3d.view = new VolumeView(m_views.area->place3d);
        m_views.area->place3d->layout()->addWidget(m_3d.view);
        m_3d.view->onScaleStart = [this] { _onMipScaleStart(); };
        m_3d.view->onScaleUpdate = [this](int pointers, QPointF delta, double scale) {
            _onMipScaleUpdate(pointers, delta, scale);
        };
        m_3d.view->onScaleEnd = [this] { _onMipScaleEnd(); };
        m_3d.view->onReset = [this] { _resetMipView(); };
    }
    const DicomViewerModel &m = *_model;
    VolumeView::Content content;
    content.image = m.image3d;
    content.zoom = m.zoom3d;
    content.busy = m.isRendering3d;
    content.viewLabel = View3d::viewLabel(m.renderMode, m.volumePreset, m.azimuth, m.elevation, m.zoom3d);
    content.windowLabel = View3d::windowLabel(m.windowCenter3d, m.windowWidth3d);
    m_3d.view->setContent(std::move(content));
    return m_3d.view;
}
