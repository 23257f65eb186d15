#include "plugins/dcmtk_bridge/native/volume_operations.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/volume_loader.h"
#include "plugins/dcmtk_bridge/native/volume_renderer.h"
#include "plugins/dcmtk_bridge/native/volume_store.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace dcmtk_plugin {

namespace {

QVariantMap errorReply(const QString &message) { return {{QStringLiteral("error"), message}}; }

std::shared_ptr<const MprVolume> volumeOf(const ChannelArgs &args)
{
    const qint64 id = wholeArg(args, QStringLiteral("volumeId"));
    auto volume = VolumeStore::instance().find(id);
    if (!volume) throw VolumeError(QStringLiteral("No volume with id %1").arg(id));
    return volume;
}

int intArg(const ChannelArgs &args, const QString &key)
{
    const qint64 v = wholeArg(args, key);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("argument %1 is out of range").arg(key));
    return int(v);
}

double finiteArg(const ChannelArgs &args, const QString &key)
{
    const double v = realArg(args, key);
    if (!std::isfinite(v))
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("argument %1 must be a finite number").arg(key));
    return v;
}

RenderView viewOf(const ChannelArgs &args, bool preview)
{
    RenderView view;
    view.rotationX = finiteArg(args, QStringLiteral("rotationX"));
    view.rotationY = finiteArg(args, QStringLiteral("rotationY"));
    view.windowCenter = finiteArg(args, QStringLiteral("windowCenter"));
    view.windowWidth = finiteArg(args, QStringLiteral("windowWidth"));
    view.preview = preview;
    return view;
}

QVariantMap pictureReply(const RenderedImage &image)
{
    QVariantMap reply;
    reply.insert(QStringLiteral("data"), image.data);
    reply.insert(QStringLiteral("width"), qint64(image.width));
    reply.insert(QStringLiteral("height"), qint64(image.height));
    reply.insert(QStringLiteral("samplesPerPixel"), qint64(image.samplesPerPixel));
    return reply;
}

QVariant buildMprVolumeCall(const ChannelArgs &args)
{
    const QStringList files = textListArg(args, QStringLiteral("filePaths"));
    std::shared_ptr<MprVolume> volume;
    try {
        volume = loadMprVolume(files);
    } catch (const VolumeError &e) {
        return errorReply(e.message());
    }
    const qint64 id = VolumeStore::instance().add(volume);
    QVariantMap reply;
    reply.insert(QStringLiteral("volumeId"), id);
    reply.insert(QStringLiteral("width"), qint64(volume->width()));
    reply.insert(QStringLiteral("height"), qint64(volume->height()));
    reply.insert(QStringLiteral("depth"), qint64(volume->depth()));
    reply.insert(QStringLiteral("pixelSpacingX"), volume->grid.spacingX);
    reply.insert(QStringLiteral("pixelSpacingY"), volume->grid.spacingY);
    reply.insert(QStringLiteral("sliceSpacing"), volume->grid.spacingZ);
    reply.insert(QStringLiteral("windowCenter"), volume->windowCenter);
    reply.insert(QStringLiteral("windowWidth"), volume->windowWidth);
    return reply;
}

QVariant getMprSliceCall(const ChannelArgs &args)
{
    try {
        const auto volume = volumeOf(args);
        const GreyImage slice = mprSlice(*volume, intArg(args, QStringLiteral("plane")),
                                         intArg(args, QStringLiteral("sliceIndex")),
                                         finiteArg(args, QStringLiteral("windowCenter")),
                                         finiteArg(args, QStringLiteral("windowWidth")));
        return pictureReply({slice.width, slice.height, 1, slice.data});
    } catch (const VolumeError &e) {
        return errorReply(e.message());
    }
}

// renderMip is asked without a word on whether the view moves, so the
// plug-in tells from the calls: angles other than the last call's, within
// MovingMs of it, are a view being turned and get the quick form; the same
// angles again, or angles after a pause, the final picture.
class MipMotion {
public:
    static constexpr qint64 MovingMs = 250;

    static MipMotion &instance()
    {
        static MipMotion motion;
        return motion;
    }
    bool moving(qint64 volumeId, const RenderView &view)
    {
        const QMutexLocker lock(&_mutex);
        Last &last = _last[volumeId];
        const bool turned = last.clock.isValid() && last.clock.elapsed() < MovingMs
            && (last.rotationX != view.rotationX || last.rotationY != view.rotationY);
        last.rotationX = view.rotationX;
        last.rotationY = view.rotationY;
        last.clock.start();
        return turned;
    }
    void forget(qint64 volumeId)
    {
        const QMutexLocker lock(&_mutex);
        _last.remove(volumeId);
    }

private:
    struct Last {
        double rotationX = 0.0;
        double rotationY = 0.0;
        QElapsedTimer clock;
    };
    QMutex _mutex;
    QHash<qint64, Last> _last;
};

// A grey picture at twice its size, bilinear between pixel centres: the quick
// MIP keeps the size of the final one for the callers that rely on it.
RenderedImage doubled(const RenderedImage &in)
{
    RenderedImage out;
    out.width = in.width * 2;
    out.height = in.height * 2;
    out.samplesPerPixel = 1;
    out.data.resize(qsizetype(out.width) * out.height);
    const auto *src = reinterpret_cast<const std::uint8_t *>(in.data.constData());
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data.data());
    // Output pixel 2i sits a quarter before input pixel i, 2i + 1 a quarter after.
    auto taps = [](int o, int n, int &a, int &b, int &wb) {
        const int i = o / 2;
        if (o % 2 == 0) {
            a = std::max(0, i - 1);
            b = i;
            wb = 3;
        } else {
            a = i;
            b = std::min(n - 1, i + 1);
            wb = 1;
        }
    };
    for (int y = 0; y < out.height; ++y) {
        int ya, yb, wy;
        taps(y, in.height, ya, yb, wy);
        const std::uint8_t *ra = src + std::size_t(ya) * in.width, *rb = src + std::size_t(yb) * in.width;
        for (int x = 0; x < out.width; ++x) {
            int xa, xb, wx;
            taps(x, in.width, xa, xb, wx);
            const int top = ra[xa] * (4 - wx) + ra[xb] * wx;
            const int bottom = rb[xa] * (4 - wx) + rb[xb] * wx;
            dst[std::size_t(y) * out.width + x] = std::uint8_t((top * (4 - wy) + bottom * wy + 8) / 16);
        }
    }
    return out;
}

QVariant freeMprVolumeCall(const ChannelArgs &args)
{
    const qint64 id = wholeArg(args, QStringLiteral("volumeId"));
    VolumeStore::instance().remove(id);
    MipMotion::instance().forget(id);
    return {};
}

QVariant renderMipCall(const ChannelArgs &args)
{
    try {
        const auto volume = volumeOf(args);
        RenderView view = viewOf(args, false);
        view.preview = MipMotion::instance().moving(wholeArg(args, QStringLiteral("volumeId")), view);
        const RenderedImage picture = renderMip(*volume, view);
        return pictureReply(view.preview ? doubled(picture) : picture);
    } catch (const VolumeError &e) {
        return errorReply(e.message());
    }
}

QVariant renderVolumeCall(const ChannelArgs &args)
{
    try {
        const auto volume = volumeOf(args);
        const QString preset = optionalTextArg(args, QStringLiteral("preset"), QLatin1String(DefaultVolumePreset));
        const bool preview = flagArg(args, QStringLiteral("preview"));
        return pictureReply(renderVolume(*volume, preset, viewOf(args, preview)));
    } catch (const VolumeError &e) {
        return errorReply(e.message());
    }
}

}  // namespace

void registerVolumeOperations(PluginHost &host)
{
    host.add(QStringLiteral("buildMprVolume"), Pool::Cpu, buildMprVolumeCall);
    host.add(QStringLiteral("getMprSlice"), Pool::Cpu, getMprSliceCall);
    host.add(QStringLiteral("freeMprVolume"), Pool::Cpu, freeMprVolumeCall);
    host.add(QStringLiteral("renderMip"), Pool::Cpu, renderMipCall);
    host.add(QStringLiteral("renderVolume"), Pool::Cpu, renderVolumeCall);
}

}  // namespace dcmtk_plugin
