// The viewer's own cost per shown 3D render, beside the plug-in's render
// times of bench_mpr: (a) decoding a 512 x 512 reply (RGBA and grey) into a
// picture; (b) painting it fitted and scaled into the 3D view; (c) the whole
// road through the page, from _render3d to the view painted, with a scripted
// plug-in that answers at once. Median and p95 in ms; measured, never asserted.
//
//   cmake --build build --target bench_view3d && QT_QPA_PLATFORM=offscreen build/bin/bench_view3d

#include "bench_timing.h"
#include "bench_viewer_env.h"
#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "pages/dicom_viewer/view3d/volume_view.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"
#include "shell/frame_image.h"
#include "support/fake_channel_handler.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
using bench::report;
using bench::spinUntil;
using bench::timed;
constexpr int side = 512;

QByteArray pixels(int bytesPerPixel)
{
    QByteArray data(side * side * bytesPerPixel, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i) data[i] = char((i * 7) & 0xFF);
    return data;
}

}  // namespace

int main(int argc, char **argv)
{
    useOffscreenUnlessSet();
    QApplication app(argc, argv);
    const ViewerBenchFolders dir;

    // (a) decoding.
    const QByteArray rgba = pixels(4);
    const QByteArray grey = pixels(1);
    const int runs = bench::sized(200, 1);
    report("(a) decode 512x512 RGBA reply", timed(runs, [&] { convertRgbaToImage(rgba, side, side); }));
    report("(a) decode 512x512 grey reply", timed(runs, [&] { convertRgbaToImage(grey, side, side); }));

    // (b) painting one new picture into a 1000 x 800 view, at zoom 1 and 2.5.
    VolumeView view;
    view.resize(1000, 800);
    view.show();
    for (const double zoom : {1.0, 2.5}) {
        char label[96];
        std::snprintf(label, sizeof label, "(b) new picture painted, zoom %.1f", zoom);
        report(label, timed(runs, [&] {
                   VolumeView::Content content;
                   content.image = convertRgbaToImage(rgba, side, side);
                   content.zoom = zoom;
                   content.viewLabel = QStringLiteral("3D MIP  •  Az: 0°  El: 20°  ×1.0");
                   content.windowLabel = QStringLiteral("WC: 40  WW: 400");
                   view.setContent(std::move(content));
                   view.repaint();
               }));
    }
    view.hide();

    // (c) through the page: a series whose volume a scripted plug-in builds,
    // then renders answered at once with 512 x 512 RGBA.
    FakeChannelHandler fake;
    fake.replyWith(QStringLiteral("loadDicomFile"),
                   QStringLiteral("SOPClassUID: 1.2.840.10008.5.1.4.1.1.2\nSOPInstanceUID: 1.1\nModality: CT\n"));
    fake.replyWith(QStringLiteral("extractImage"),
                   QVariantMap{{QStringLiteral("width"), qint64(2)}, {QStringLiteral("height"), qint64(2)},
                               {QStringLiteral("data"), QByteArray(4, char(50))}});
    fake.replyWith(QStringLiteral("buildMprVolume"),
                   QVariantMap{{QStringLiteral("volumeId"), qint64(1)},      {QStringLiteral("width"), qint64(side)},
                               {QStringLiteral("height"), qint64(side)},     {QStringLiteral("depth"), qint64(300)},
                               {QStringLiteral("pixelSpacingX"), 0.7},       {QStringLiteral("pixelSpacingY"), 0.7},
                               {QStringLiteral("sliceSpacing"), 1.0},        {QStringLiteral("windowCenter"), 40.0},
                               {QStringLiteral("windowWidth"), 400.0}});
    fake.replyWith(QStringLiteral("getMprSlice"),
                   QVariantMap{{QStringLiteral("width"), qint64(2)}, {QStringLiteral("height"), qint64(2)},
                               {QStringLiteral("data"), QByteArray(4, char(80))}});
    const QVariantMap picture{{QStringLiteral("width"), qint64(side)},
                              {QStringLiteral("height"), qint64(side)},
                              {QStringLiteral("data"), rgba}};
    fake.replyWith(QStringLiteral("renderMip"), picture);
    fake.replyWith(QStringLiteral("renderVolume"), picture);
    fake.script(QStringLiteral("freeMprVolume"), FakeChannelHandler::Response::none());

    auto *page = new DicomViewerWidget(std::nullopt, QStringList{"/a.dcm", "/b.dcm", "/c.dcm"}, std::nullopt);
    page->resize(1000, 900);
    page->show();
    DicomViewerWidgetState *state = page->state();
    DicomViewerModel &m = *state->_model;
    if (!spinUntil([&] { return m.mprMode && m.axialImage && m.sagittalImage && m.coronalImage; })) {
        std::printf("the scripted volume was not built\n");
        return 1;
    }
    spinUntil([] { return false; }, 300);  // the thumbnails of the build
    state->view3d()._open3dView();
    spinUntil([&] { return m.image3d && !m.isRendering3d; });
    auto *shown = page->findChild<VolumeView *>();
    for (const VolumeRenderMode mode : {VolumeRenderMode::mip, VolumeRenderMode::volume}) {
        state->view3d()._set3dRenderMode(mode);
        spinUntil([&] { return !m.isRendering3d; });
        std::vector<double> ms;
        for (int i = 0; i < runs; ++i) {
            const qint64 before = m.image3d ? m.image3d->cacheKey() : 0;
            QElapsedTimer t;
            t.start();
            state->view3d()._render3d(false);
            if (!spinUntil([&] { return !m.isRendering3d && m.image3d && m.image3d->cacheKey() != before; })) continue;
            shown->repaint();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        report(mode == VolumeRenderMode::mip ? "(c) _render3d to painted, MIP, plug-in time excluded"
                                             : "(c) _render3d to painted, volume, plug-in time excluded",
               ms);
    }
    delete page;
    return 0;
}
