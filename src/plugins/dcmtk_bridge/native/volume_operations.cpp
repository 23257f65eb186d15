/*
 * Exposes the MPR volume operations to the plugin host. A build loads a series into a volume, puts
 * it in the shared VolumeStore and answers with its id, size, spacing and default window. Later
 * calls name that id to cut a slice, render a MIP or volume picture, or free it. Each call except
 * the free turns a VolumeError into a reply map holding `error` instead of throwing it. A build
 * given a buildId has a stop flag opened in BuildStops when it is dispatched and closed when it
 * returns.
 */
#include "plugins/dcmtk_bridge/native/volume_operations.h"

#include "plugins/dcmtk_bridge/native/mip_motion.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/stop_token.h"
#include "plugins/dcmtk_bridge/native/volume_loader.h"
#include "plugins/dcmtk_bridge/native/volume_renderer.h"
#include "plugins/dcmtk_bridge/native/volume_store.h"

#include <QElapsedTimer>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace dcmtk_plugin {

namespace {

QVariantMap errorReply(const QString &message) { return {{QStringLiteral("error"), message}}; }

// Looks the volume up by "volumeId" in the shared store. An unknown id throws VolumeError, which
// each caller catches and answers as an error reply.
std::shared_ptr<const MprVolume> volumeOf(const ChannelArgs &args)
{
    const qint64 id = wholeArg(args, QStringLiteral("volumeId"));
    auto volume = VolumeStore::instance().find(id);
    if (!volume) throw VolumeError(QStringLiteral("No volume with id %1").arg(id));
    return volume;
}

// Narrows a whole-number argument to int. For example, 3000000000 is above int's maximum, so it is
// refused as "bad-args" rather than wrapping into a negative plane or slice index.
int intArg(const ChannelArgs &args, const QString &key)
{
    const qint64 v = wholeArg(args, key);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("argument %1 is out of range").arg(key));
    return int(v);
}

// NaN and infinities are refused as "bad-args", so the renderers and slice cuts only ever receive
// finite angles and window values.
double finiteArg(const ChannelArgs &args, const QString &key)
{
    const double v = realArg(args, key);
    if (!std::isfinite(v))
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("argument %1 must be a finite number").arg(key));
    return v;
}

// The caller chooses the preview flag here; renderMipCall passes false and then replaces it with
// the answer from MipMotion.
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

// Only a VolumeError, VolumeBuildStopped included, becomes an error reply, and then nothing is
// stored. The memory limit of 0 means half of physical memory.
QVariant buildMprVolumeCall(const ChannelArgs &args, const StopToken &stop)
{
    const QStringList files = textListArg(args, QStringLiteral("filePaths"));
    std::shared_ptr<MprVolume> volume;
    try {
        volume = loadMprVolume(files, 0, stop);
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
        // A grey slice is sent with one sample per pixel.
        return pictureReply({slice.width, slice.height, 1, slice.data});
    } catch (const VolumeError &e) {
        return errorReply(e.message());
    }
}

QVariant freeMprVolumeCall(const ChannelArgs &args)
{
    // Drops both the stored volume and its MipMotion record for this id; the reply is an empty
    // QVariant.
    const qint64 id = wholeArg(args, QStringLiteral("volumeId"));
    VolumeStore::instance().remove(id);
    MipMotion::instance().forget(id);
    return {};
}

qint64 monotonicMs()
{
    // The clock starts on the first call, in a function-local static, so its values are
    // milliseconds since first use and only useful as differences between calls.
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// A quick picture says so ("preview": true), so that the page knows to ask
// again for the final one once the view stops.
QVariant renderMipCall(const ChannelArgs &args)
{
    try {
        const auto volume = volumeOf(args);
        RenderView view = viewOf(args, false);
        // MipMotion judges from this volume's angles and the current time whether the view is
        // still turning. While it is, a preview picture is rendered and marked as one.
        view.preview = MipMotion::instance().turning(wholeArg(args, QStringLiteral("volumeId")), view.rotationX,
                                                     view.rotationY, monotonicMs());
        QVariantMap reply = pictureReply(renderMip(*volume, view));
        if (view.preview) reply.insert(QStringLiteral("preview"), true);
        return reply;
    } catch (const VolumeError &e) {
        return errorReply(e.message());
    }
}

QVariant renderVolumeCall(const ChannelArgs &args)
{
    try {
        const auto volume = volumeOf(args);
        // When no "preset" is given, DefaultVolumePreset is used.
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
    // A build named by a buildId can be stopped by cancelMprVolumeBuild: its
    // flag is made when the call is dispatched, so a stop sent after it, even
    // while the build still waits for a thread, finds it.
    host.addBound(QStringLiteral("buildMprVolume"), Pool::Cpu, [](const ChannelArgs &args) -> Operation {
        // Without a buildId no stop flag is opened, and the build runs with a default StopToken.
        if (!args.contains(QStringLiteral("buildId")))
            return [](const ChannelArgs &call) { return buildMprVolumeCall(call, StopToken()); };
        const qint64 id = wholeArg(args, QStringLiteral("buildId"));
        const StopToken stop = BuildStops::instance().open(id);
        return [id, stop](const ChannelArgs &call) {
            // This guard's destructor closes the flag whether the build returns or throws, so
            // BuildStops does not keep an entry for a finished build.
            struct Closed {
                qint64 id;
                ~Closed() { BuildStops::instance().close(id); }
            } const closed{id};
            return buildMprVolumeCall(call, stop);
        };
    });
    // The stop is applied in the binder, at dispatch, so the operation it returns only answers an
    // empty QVariant.
    host.addBound(QStringLiteral("cancelMprVolumeBuild"), Pool::Cpu, [](const ChannelArgs &args) -> Operation {
        BuildStops::instance().stop(wholeArg(args, QStringLiteral("buildId")));
        return [](const ChannelArgs &) { return QVariant(); };
    });
    host.add(QStringLiteral("getMprSlice"), Pool::Cpu, getMprSliceCall);
    host.add(QStringLiteral("freeMprVolume"), Pool::Cpu, freeMprVolumeCall);
    host.add(QStringLiteral("renderMip"), Pool::Cpu, renderMipCall);
    host.add(QStringLiteral("renderVolume"), Pool::Cpu, renderVolumeCall);
}

}  // namespace dcmtk_plugin
