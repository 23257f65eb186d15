#include "plugins/dcmtk_bridge/native/volume_renderer.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <vector>

namespace dcmtk_plugin {

namespace {

constexpr double Pi = 3.14159265358979323846;

struct V3 {
    double x, y, z;
};
V3 operator*(const V3 &a, double s) { return {a.x * s, a.y * s, a.z * s}; }
V3 operator+(const V3 &a, const V3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 crossOf(const V3 &a, const V3 &b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

template <typename T>
struct Sampler {
    const T *voxels;
    int w, h, d;
    std::size_t rowStride, sliceStride;

    // Trilinear value at a position in voxel units (voxel centres at integers).
    float at(float x, float y, float z) const
    {
        x = std::clamp(x, 0.0f, float(w - 1));
        y = std::clamp(y, 0.0f, float(h - 1));
        z = std::clamp(z, 0.0f, float(d - 1));
        const int x0 = int(x), y0 = int(y), z0 = int(z);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1), z1 = std::min(z0 + 1, d - 1);
        const float fx = x - float(x0), fy = y - float(y0), fz = z - float(z0);
        auto v = [&](int xi, int yi, int zi) {
            return float(voxels[std::size_t(zi) * sliceStride + std::size_t(yi) * rowStride + std::size_t(xi)]);
        };
        const float c00 = v(x0, y0, z0) + (v(x1, y0, z0) - v(x0, y0, z0)) * fx;
        const float c10 = v(x0, y1, z0) + (v(x1, y1, z0) - v(x0, y1, z0)) * fx;
        const float c01 = v(x0, y0, z1) + (v(x1, y0, z1) - v(x0, y0, z1)) * fx;
        const float c11 = v(x0, y1, z1) + (v(x1, y1, z1) - v(x0, y1, z1)) * fx;
        const float c0 = c00 + (c10 - c00) * fy;
        const float c1 = c01 + (c11 - c01) * fy;
        return c0 + (c1 - c0) * fz;
    }
};

// One ray per pixel, in the voxel units of the grid rendered.
struct Camera {
    int size = 0;
    V3 origin{};     // voxel position of the top-left pixel's ray at t = 0
    V3 perColumn{};  // voxel step from one pixel to the next on a row
    V3 perRow{};
    V3 step{};       // voxel step along a ray for one sample
    double stepMm = 1.0;
    int samples = 0;  // samples that cover the whole volume along any ray
    V3 lightVoxel{};  // towards the eye, in voxel units scaled to millimetres
    std::array<double, 3> spacing{};
};

// The picture covers the diagonal of the full volume whichever grid is cast.
Camera cameraFor(const VoxelGrid &full, const VoxelGrid &g, const RenderView &view, int size)
{
    const double el = view.rotationX * Pi / 180.0;
    const double az = view.rotationY * Pi / 180.0;
    const V3 eye{-std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
    const V3 up{std::sin(az) * std::sin(el), -std::cos(az) * std::sin(el), std::cos(el)};
    const V3 dir = eye * -1.0;
    const V3 right = crossOf(dir, up);

    const double ex = full.width * full.spacingX, ey = full.height * full.spacingY, ez = full.depth * full.spacingZ;
    const double extent = std::sqrt(ex * ex + ey * ey + ez * ez);
    const double pixel = extent / size;

    Camera c;
    c.size = size;
    c.spacing = {g.spacingX, g.spacingY, g.spacingZ};
    c.stepMm = std::min({g.spacingX, g.spacingY, g.spacingZ});
    c.samples = int(std::ceil(extent / c.stepMm)) + 1;
    auto toVoxel = [&](const V3 &mm) { return V3{mm.x / g.spacingX, mm.y / g.spacingY, mm.z / g.spacingZ}; };
    const V3 centre{g.centreX, g.centreY, g.centreZ};
    const V3 corner = right * (-extent / 2.0 + pixel / 2.0) + up * (extent / 2.0 - pixel / 2.0) + dir * (-extent / 2.0);
    c.origin = centre + toVoxel(corner);
    c.perColumn = toVoxel(right * pixel);
    c.perRow = toVoxel(up * -pixel);
    c.step = toVoxel(dir * c.stepMm);
    c.lightVoxel = eye;
    return c;
}

// The part [first, last] of a ray's samples that lies inside the grid.
bool clipRay(const V3 &o, const V3 &s, int samples, const VoxelGrid &g, int &first, int &last)
{
    double t0 = 0.0, t1 = samples - 1;
    const double lo[3] = {0.0, 0.0, 0.0};
    const double hi[3] = {double(g.width - 1), double(g.height - 1), double(g.depth - 1)};
    const double os[3] = {o.x, o.y, o.z};
    const double ss[3] = {s.x, s.y, s.z};
    for (int a = 0; a < 3; ++a) {
        if (std::abs(ss[a]) < 1e-12) {
            if (os[a] < lo[a] - 1e-9 || os[a] > hi[a] + 1e-9) return false;
            continue;
        }
        double ta = (lo[a] - os[a]) / ss[a];
        double tb = (hi[a] - os[a]) / ss[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    if (t0 > t1) return false;
    first = int(std::ceil(t0 - 1e-9));
    last = int(std::floor(t1 + 1e-9));
    return first <= last;
}

// Samples to skip to leave the brick that holds position p.
int samplesToLeaveBrick(const V3 &p, const V3 &s)
{
    constexpr double B = VoxelGrid::BrickSize;
    const double ps[3] = {p.x, p.y, p.z};
    const double ss[3] = {s.x, s.y, s.z};
    double best = 1e30;
    for (int a = 0; a < 3; ++a) {
        if (std::abs(ss[a]) < 1e-12) continue;
        const double b = std::floor(std::max(0.0, ps[a]) / B);
        const double edge = ss[a] > 0 ? (b + 1) * B : b * B;
        best = std::min(best, (edge - ps[a]) / ss[a]);
    }
    return std::max(1, int(std::floor(best)) + 1);
}

std::size_t brickOf(const VoxelGrid &g, const V3 &p)
{
    const int bx = std::clamp(int(p.x) / VoxelGrid::BrickSize, 0, g.bricksX - 1);
    const int by = std::clamp(int(p.y) / VoxelGrid::BrickSize, 0, g.bricksY - 1);
    const int bz = std::clamp(int(p.z) / VoxelGrid::BrickSize, 0, g.bricksZ - 1);
    return (std::size_t(bz) * g.bricksY + by) * g.bricksX + bx;
}

struct Window {
    double low;
    double width;
};

Window windowOf(const MprVolume &volume, const RenderView &view)
{
    double centre = view.windowCenter, width = view.windowWidth;
    if (!(width > 0.0) || !std::isfinite(width) || !std::isfinite(centre)) {
        centre = volume.windowCenter;
        width = volume.windowWidth;
    }
    width = std::max(width, 1.0);
    return {centre - width / 2.0, width};
}

template <typename Body>
void forEachRow(int rows, Body body)
{
    std::vector<int> items(static_cast<std::size_t>(rows));
    std::iota(items.begin(), items.end(), 0);
    QtConcurrent::blockingMap(items, [&body](int row) { body(row); });
}

template <typename T>
Sampler<T> samplerOf(const VoxelGrid &g, const T *voxels)
{
    return {voxels, g.width, g.height, g.depth, std::size_t(g.width), std::size_t(g.width) * g.height};
}

template <typename T>
void mipRows(const VoxelGrid &g, const T *voxels, const Camera &c, const Window &w, std::uint8_t *out)
{
    const Sampler<T> sampler = samplerOf(g, voxels);
    // Values at or below the window's low end all show black, and a ray that
    // reached its high end is white whatever follows.
    const float black = float(w.low);
    const float white = float(w.low + w.width);
    forEachRow(c.size, [&](int row) {
        for (int column = 0; column < c.size; ++column) {
            const V3 o = c.origin + c.perRow * row + c.perColumn * column;
            int first = 0, last = -1;
            float best = -INFINITY;
            if (clipRay(o, c.step, c.samples, g, first, last)) {
                int i = first;
                while (i <= last && best < white) {
                    const V3 p = o + c.step * i;
                    // A brick whose largest value cannot change the picture is passed over.
                    if (g.brickMax[brickOf(g, p)] <= std::max(best, black)) {
                        i += samplesToLeaveBrick(p, c.step);
                        continue;
                    }
                    best = std::max(best, sampler.at(float(p.x), float(p.y), float(p.z)));
                    ++i;
                }
            }
            double grey = 0.0;
            if (best > -INFINITY) grey = std::clamp((double(best) - w.low) / w.width * 255.0, 0.0, 255.0);
            out[std::size_t(row) * c.size + column] = std::uint8_t(std::lround(grey));
        }
    });
}

// A transfer function: colour and opacity over the window, 0 at its low end
// and 1 at its high end; values outside take the end points.
struct TransferPoint {
    double at, r, g, b, opacity;
};

const std::vector<std::pair<QString, std::vector<TransferPoint>>> &presetTable()
{
    static const std::vector<std::pair<QString, std::vector<TransferPoint>>> table{
        {QStringLiteral("MR Brain"),
         {{0.00, 0.0, 0.0, 0.0, 0.0}, {0.20, 0.55, 0.45, 0.40, 0.0}, {0.50, 0.85, 0.75, 0.70, 0.12},
          {1.00, 1.00, 0.97, 0.92, 0.45}}},
        {QStringLiteral("Soft Tissue"),
         {{0.00, 0.0, 0.0, 0.0, 0.0}, {0.35, 0.75, 0.45, 0.35, 0.0}, {0.60, 0.90, 0.62, 0.50, 0.10},
          {0.85, 1.00, 0.85, 0.75, 0.35}, {1.00, 1.00, 0.95, 0.90, 0.60}}},
        {QStringLiteral("Muscle"),
         {{0.00, 0.0, 0.0, 0.0, 0.0}, {0.40, 0.70, 0.20, 0.15, 0.0}, {0.60, 0.85, 0.30, 0.22, 0.25},
          {0.85, 0.95, 0.75, 0.60, 0.55}, {1.00, 1.00, 0.95, 0.88, 0.80}}},
        {QStringLiteral("Bone"),
         {{0.00, 0.0, 0.0, 0.0, 0.0}, {0.60, 0.80, 0.65, 0.45, 0.0}, {0.75, 0.92, 0.85, 0.70, 0.35},
          {1.00, 1.00, 0.98, 0.92, 0.95}}},
        {QStringLiteral("Lung"),
         {{0.00, 0.0, 0.0, 0.0, 0.0}, {0.10, 0.80, 0.55, 0.50, 0.04}, {0.35, 0.90, 0.70, 0.65, 0.10},
          {0.60, 0.95, 0.85, 0.80, 0.0}, {1.00, 1.00, 1.00, 1.00, 0.0}}},
        {QStringLiteral("Vessel"),
         {{0.00, 0.0, 0.0, 0.0, 0.0}, {0.70, 0.70, 0.05, 0.05, 0.0}, {0.80, 0.90, 0.15, 0.10, 0.50},
          {1.00, 1.00, 0.85, 0.75, 0.90}}},
    };
    return table;
}

const std::vector<TransferPoint> &presetPoints(const QString &name)
{
    for (const auto &entry : presetTable())
        if (entry.first == name) return entry.second;
    for (const auto &entry : presetTable())
        if (entry.first == QLatin1String(DefaultVolumePreset)) return entry.second;
    return presetTable().front().second;
}

constexpr int TableSize = 1024;

struct TransferTable {
    std::array<std::array<float, 4>, TableSize> entries{};  // r, g, b, opacity of one sample
    std::array<int, TableSize + 1> visibleBefore{};         // entries with opacity above 0 before i
    Window window{};

    int indexOf(float value) const
    {
        const double s = (double(value) - window.low) / window.width;
        return std::clamp(int(s * (TableSize - 1) + 0.5), 0, TableSize - 1);
    }
    bool anyVisible(float lo, float hi) const
    {
        const int a = indexOf(lo), b = indexOf(hi);
        return visibleBefore[std::size_t(b) + 1] - visibleBefore[std::size_t(a)] > 0;
    }
};

// Opacities are given for a sample every millimetre; other steps are corrected.
TransferTable transferTable(const std::vector<TransferPoint> &points, const Window &w, double stepMm)
{
    TransferTable t;
    t.window = w;
    for (int i = 0; i < TableSize; ++i) {
        const double s = double(i) / (TableSize - 1);
        std::size_t k = 0;
        while (k + 1 < points.size() && points[k + 1].at < s) ++k;
        const TransferPoint &a = points[k];
        const TransferPoint &b = points[std::min(k + 1, points.size() - 1)];
        const double f = b.at > a.at ? std::clamp((s - a.at) / (b.at - a.at), 0.0, 1.0) : 0.0;
        const double opacity = a.opacity + (b.opacity - a.opacity) * f;
        const double corrected = 1.0 - std::pow(1.0 - std::clamp(opacity, 0.0, 0.999), stepMm);
        t.entries[std::size_t(i)] = {float(a.r + (b.r - a.r) * f), float(a.g + (b.g - a.g) * f),
                                     float(a.b + (b.b - a.b) * f), float(corrected)};
        t.visibleBefore[std::size_t(i) + 1] = t.visibleBefore[std::size_t(i)] + (corrected > 1e-4 ? 1 : 0);
    }
    return t;
}

template <typename T>
void volumeRows(const VoxelGrid &g, const T *voxels, const Camera &c, const TransferTable &tf, std::uint8_t *out)
{
    const Sampler<T> sampler = samplerOf(g, voxels);
    const double light[3] = {c.lightVoxel.x, c.lightVoxel.y, c.lightVoxel.z};
    forEachRow(c.size, [&](int row) {
        for (int column = 0; column < c.size; ++column) {
            const V3 o = c.origin + c.perRow * row + c.perColumn * column;
            float r = 0, gr = 0, b = 0, alpha = 0;
            int first = 0, last = -1;
            if (clipRay(o, c.step, c.samples, g, first, last)) {
                int i = first;
                while (i <= last && alpha < 0.98f) {
                    const V3 p = o + c.step * i;
                    const std::size_t brick = brickOf(g, p);
                    // Bricks the preset shows nothing of are passed over.
                    if (!tf.anyVisible(g.brickMin[brick], g.brickMax[brick])) {
                        i += samplesToLeaveBrick(p, c.step);
                        continue;
                    }
                    ++i;
                    const float x = float(p.x), y = float(p.y), z = float(p.z);
                    const auto &e = tf.entries[std::size_t(tf.indexOf(sampler.at(x, y, z)))];
                    if (e[3] <= 1e-4f) continue;
                    // Lambert shading with the light at the eye, on the value gradient.
                    const double gx = (sampler.at(x + 1, y, z) - sampler.at(x - 1, y, z)) / c.spacing[0];
                    const double gy = (sampler.at(x, y + 1, z) - sampler.at(x, y - 1, z)) / c.spacing[1];
                    const double gz = (sampler.at(x, y, z + 1) - sampler.at(x, y, z - 1)) / c.spacing[2];
                    const double length = std::sqrt(gx * gx + gy * gy + gz * gz);
                    double shade = 1.0;
                    if (length > 1e-6)
                        shade = 0.3 + 0.7 * std::abs((gx * light[0] + gy * light[1] + gz * light[2]) / length);
                    const float weight = (1.0f - alpha) * e[3];
                    r += weight * e[0] * float(shade);
                    gr += weight * e[1] * float(shade);
                    b += weight * e[2] * float(shade);
                    alpha += weight;
                }
            }
            std::uint8_t *px = out + (std::size_t(row) * c.size + column) * 4;
            px[0] = std::uint8_t(std::lround(std::clamp(r, 0.0f, 1.0f) * 255.0f));
            px[1] = std::uint8_t(std::lround(std::clamp(gr, 0.0f, 1.0f) * 255.0f));
            px[2] = std::uint8_t(std::lround(std::clamp(b, 0.0f, 1.0f) * 255.0f));
            px[3] = 255;
        }
    });
}

const VoxelGrid &gridFor(const MprVolume &volume, bool preview)
{
    return preview && volume.preview.voxelCount() > 0 ? volume.preview : volume.grid;
}

}  // namespace

QStringList volumePresets()
{
    QStringList names;
    for (const auto &entry : presetTable()) names << entry.first;
    return names;
}

RenderedImage renderMip(const MprVolume &volume, const RenderView &view)
{
    const VoxelGrid &g = gridFor(volume, view.preview);
    const Camera c = cameraFor(volume.grid, g, view, view.preview ? PreviewRenderSize : FinalRenderSize);
    RenderedImage out;
    out.width = out.height = c.size;
    out.samplesPerPixel = 1;
    out.data.resize(qsizetype(c.size) * c.size);
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data.data());
    const Window w = windowOf(volume, view);
    if (g.kind == VoxelKind::Int16)
        mipRows(g, g.int16Voxels.data(), c, w, dst);
    else
        mipRows(g, g.floatVoxels.data(), c, w, dst);
    return out;
}

RenderedImage renderVolume(const MprVolume &volume, const QString &preset, const RenderView &view)
{
    const VoxelGrid &g = gridFor(volume, view.preview);
    const Camera c = cameraFor(volume.grid, g, view, view.preview ? PreviewRenderSize : FinalRenderSize);
    const TransferTable tf = transferTable(presetPoints(preset), windowOf(volume, view), c.stepMm);
    RenderedImage out;
    out.width = out.height = c.size;
    out.samplesPerPixel = 4;
    out.data.resize(qsizetype(c.size) * c.size * 4);
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data.data());
    if (g.kind == VoxelKind::Int16)
        volumeRows(g, g.int16Voxels.data(), c, tf, dst);
    else
        volumeRows(g, g.floatVoxels.data(), c, tf, dst);
    return out;
}

}  // namespace dcmtk_plugin
