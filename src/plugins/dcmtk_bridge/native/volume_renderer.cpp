#include "plugins/dcmtk_bridge/native/volume_renderer.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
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

struct F3 {
    float x, y, z;
};

// The trilinear blend of a cell's eight corners (vXYZ), x first, then y, then z.
inline float trilinear(float v000, float v100, float v010, float v110, float v001, float v101, float v011,
                       float v111, float fx, float fy, float fz)
{
    const float c00 = v000 + (v100 - v000) * fx;
    const float c10 = v010 + (v110 - v010) * fx;
    const float c01 = v001 + (v101 - v001) * fx;
    const float c11 = v011 + (v111 - v011) * fx;
    const float c0 = c00 + (c10 - c00) * fy;
    const float c1 = c01 + (c11 - c01) * fy;
    return c0 + (c1 - c0) * fz;
}

template <typename T>
struct Sampler {
    const T *voxels;
    int w, h, d;
    std::size_t rowStride, sliceStride;

    // Trilinear value at a position in voxel units (voxel centres at integers),
    // clamped to the grid: for the bricks at its faces.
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
        return trilinear(v(x0, y0, z0), v(x1, y0, z0), v(x0, y1, z0), v(x1, y1, z0), v(x0, y0, z1), v(x1, y0, z1),
                         v(x0, y1, z1), v(x1, y1, z1), fx, fy, fz);
    }
};

// A sample inside the grid by at least a voxel on every side: its cell and
// weights, found once and shared by the value and its gradient.
template <typename T>
struct Cell {
    const T *base;
    float fx, fy, fz;

    Cell(const Sampler<T> &s, float x, float y, float z)
    {
        const int x0 = int(x), y0 = int(y), z0 = int(z);
        fx = x - float(x0);
        fy = y - float(y0);
        fz = z - float(z0);
        base = s.voxels + std::size_t(z0) * s.sliceStride + std::size_t(y0) * s.rowStride + std::size_t(x0);
    }
    float value(std::ptrdiff_t offset, std::size_t row, std::size_t slice) const
    {
        const T *p = base + offset;
        const float v000 = float(p[0]), v100 = float(p[1]);
        const float v010 = float(p[row]), v110 = float(p[row + 1]);
        const float v001 = float(p[slice]), v101 = float(p[slice + 1]);
        const float v011 = float(p[slice + row]), v111 = float(p[slice + row + 1]);
        return trilinear(v000, v100, v010, v110, v001, v101, v011, v111, fx, fy, fz);
    }
};

// The quick forms read the nearest voxel alone: one read where the
// trilinear value takes eight, over a volume too large for the caches.
template <typename T>
struct NearestCell {
    const T *base;

    NearestCell(const Sampler<T> &s, float x, float y, float z)
        : base(s.voxels + std::size_t(z + 0.5f) * s.sliceStride + std::size_t(y + 0.5f) * s.rowStride
               + std::size_t(x + 0.5f))
    {
    }
    float value(std::ptrdiff_t offset, std::size_t, std::size_t) const { return float(base[offset]); }
};

// One ray per pixel, in the voxel units of the grid.
struct Camera {
    int size = 0;
    V3 origin{};     // voxel position of the top-left pixel's ray at t = 0
    V3 perColumn{};  // voxel step from one pixel to the next on a row
    V3 perRow{};
    V3 step{};       // voxel step along a ray for one sample
    double stepMm = 1.0;
    int samples = 0;  // samples that cover the whole volume along any ray
    int brickFactor = 1;  // bricks walked: the grid's, or blocks of 2x2x2 of them
    V3 lightVoxel{};  // towards the eye, in voxel units scaled to millimetres
    std::array<double, 3> spacing{};
};

// The picture covers the diagonal of the volume; a quick form samples the
// same voxels `stepFactor` times farther apart along the rays.
Camera cameraFor(const VoxelGrid &g, const RenderView &view, int size, double stepFactor)
{
    const double el = view.rotationX * Pi / 180.0;
    const double az = view.rotationY * Pi / 180.0;
    const V3 eye{-std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)};
    const V3 up{std::sin(az) * std::sin(el), -std::cos(az) * std::sin(el), std::cos(el)};
    const V3 dir = eye * -1.0;
    const V3 right = crossOf(dir, up);

    const double ex = g.width * g.spacingX, ey = g.height * g.spacingY, ez = g.depth * g.spacingZ;
    const double extent = std::sqrt(ex * ex + ey * ey + ez * ez);
    const double pixel = extent / size;

    Camera c;
    c.size = size;
    c.spacing = {g.spacingX, g.spacingY, g.spacingZ};
    c.stepMm = std::min({g.spacingX, g.spacingY, g.spacingZ}) * stepFactor;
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

// The box, in voxels, that rays are clipped to.
struct Box {
    double lo[3];
    double hi[3];
};

// The part [first, last] of a ray's samples that lies inside a box.
bool clipRay(const V3 &o, const V3 &s, int samples, const Box &box, int &first, int &last)
{
    double t0 = 0.0, t1 = samples - 1;
    const double *lo = box.lo, *hi = box.hi;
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

// A ray in float: its start and step.
struct Ray {
    F3 o, s;

    Ray(const V3 &origin, const V3 &step)
        : o{float(origin.x), float(origin.y), float(origin.z)}, s{float(step.x), float(step.y), float(step.z)}
    {
    }
    F3 at(int i) const
    {
        const float t = float(i);
        return {o.x + s.x * t, o.y + s.y * t, o.z + s.z * t};
    }
};

// The renderer's own threads: a render never waits behind the loads and
// thumbnails that share the application's pools.
QThreadPool &renderPool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

constexpr int TileSize = 16;  // pixels a side of a picture's tiles, for body(x0, y0, x1, y1)

// Runs body(i) for i in [0, count) on the render pool and the calling
// thread, which takes its share too, so that a busy pool only slows it.
template <typename Body>
void forEachIndex(int count, Body body)
{
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) body(i);
    };
    QThreadPool &pool = renderPool();
    // Only threads free now help: one queued behind another render would
    // keep this one waiting for work that is already done.
    int helpers = 0;
    QSemaphore done;
    for (int wanted = std::min(pool.maxThreadCount(), count) - 1; helpers < wanted; ++helpers)
        if (!pool.tryStart([&] {
                work();
                done.release();
            }))
            break;
    work();
    done.acquire(helpers);
}

template <typename Body>
void forEachTile(int size, Body body)
{
    const int across = (size + TileSize - 1) / TileSize;
    forEachIndex(across * across, [&](int t) {
        const int x0 = (t % across) * TileSize, y0 = (t / across) * TileSize;
        body(x0, y0, std::min(size, x0 + TileSize), std::min(size, y0 + TileSize));
    });
}

// The bricks a ray walks: the grid's own, blocks of 2x2x2 of them for the
// quick forms, whose few samples a brick would not pay for its crossing, or
// blocks of 4x4x4 that let a ray pass empty space in fewer steps.
// Inner bricks are those whose samples, with the gradient's voxel around
// them, read only voxels inside the grid: 1 to innerLast on each axis.
struct BrickWalk {
    int edge = VoxelGrid::BrickSize;
    int count[3] = {0, 0, 0};
    int innerLast[3] = {-1, -1, -1};
    std::vector<float> max;             // the largest value of each brick
    std::vector<std::uint8_t> visible;  // for volume rendering: any value shown

    // The part of the grid that holds all the bricks for which open(brick)
    // is true, with a voxel's margin; nothing outside it can show.
    template <typename Open>
    Box boxOf(const VoxelGrid &g, Open open) const
    {
        int lo[3] = {count[0], count[1], count[2]}, hi[3] = {-1, -1, -1};
        for (int z = 0; z < count[2]; ++z)
            for (int y = 0; y < count[1]; ++y)
                for (int x = 0; x < count[0]; ++x) {
                    if (!open((std::size_t(z) * count[1] + y) * count[0] + x)) continue;
                    const int at[3] = {x, y, z};
                    for (int a = 0; a < 3; ++a) {
                        lo[a] = std::min(lo[a], at[a]);
                        hi[a] = std::max(hi[a], at[a]);
                    }
                }
        const int size[3] = {g.width, g.height, g.depth};
        Box box{};
        for (int a = 0; a < 3; ++a) {
            box.lo[a] = std::max(0.0, double(lo[a]) * edge - 1.0);
            box.hi[a] = std::min(double(size[a] - 1), double(hi[a] + 1) * edge + 1.0);
        }
        return box;  // empty (lo above hi) when no brick opens
    }

    // factor 1: the grid's bricks; 2: blocks of 2x2x2 of them. `shown` marks
    // the grid's bricks whose range shows, when given.
    template <typename Shown>
    BrickWalk(const VoxelGrid &g, int factor, Shown shown)
    {
        edge = VoxelGrid::BrickSize * factor;
        const int size[3] = {g.width, g.height, g.depth};
        const int fine[3] = {g.bricksX, g.bricksY, g.bricksZ};
        for (int a = 0; a < 3; ++a) {
            count[a] = (fine[a] + factor - 1) / factor;
            // A sample of brick b reads voxels b * edge - 1 to b * edge + edge + 2 at most.
            innerLast[a] = size[a] - 4 - edge >= 0 ? (size[a] - 4 - edge) / edge : -1;
        }
        const std::size_t n = std::size_t(count[0]) * count[1] * count[2];
        max.assign(n, -INFINITY);
        visible.assign(n, 0);
        // A slab of blocks each, so that no two threads write one block.
        forEachIndex(count[2], [&](int slab) {
            for (int z = slab * factor; z < std::min(fine[2], (slab + 1) * factor); ++z)
                for (int y = 0; y < fine[1]; ++y)
                    for (int x = 0; x < fine[0]; ++x) {
                        const std::size_t from = (std::size_t(z) * fine[1] + y) * fine[0] + x;
                        const std::size_t to = (std::size_t(slab) * count[1] + y / factor) * count[0] + x / factor;
                        max[to] = std::max(max[to], g.brickMax[from]);
                        visible[to] |= shown(g.brickMin[from], g.brickMax[from]) ? 1 : 0;
                    }
        });
    }
};

// Walks the bricks a ray's samples first..last cross, in order, from one
// brick to the next (a 3D DDA): visit(brick, inner, i0, i1) gets the samples
// i0 to i1 - 1 of each brick, and returns false to stop the ray.
template <typename Visit>
void walkBricks(const BrickWalk &r, const Ray &ray, int first, int last, Visit visit)
{
    const float B = float(r.edge);
    const F3 p = ray.at(first);
    const float pos[3] = {p.x, p.y, p.z};
    const float dir[3] = {ray.s.x, ray.s.y, ray.s.z};
    int b[3], step[3];
    float tMax[3], tDelta[3];
    for (int a = 0; a < 3; ++a) {
        b[a] = std::clamp(int(std::floor(pos[a] / B)), 0, r.count[a] - 1);
        if (std::abs(dir[a]) < 1e-12f) {
            step[a] = 0;
            tMax[a] = tDelta[a] = INFINITY;
        } else {
            step[a] = dir[a] > 0 ? 1 : -1;
            const float edge = dir[a] > 0 ? float(b[a] + 1) * B : float(b[a]) * B;
            tMax[a] = float(first) + (edge - pos[a]) / dir[a];
            tDelta[a] = B / std::abs(dir[a]);
        }
    }
    int i = first;
    while (i <= last) {
        const int a = tMax[0] < tMax[1] ? (tMax[0] < tMax[2] ? 0 : 2) : (tMax[1] < tMax[2] ? 1 : 2);
        // Samples up to the crossing, and one on it, lie in this brick.
        const float exit = tMax[a];
        const int end = exit >= float(last) ? last + 1 : std::max(i, int(std::floor(exit)) + 1);
        if (end > i) {
            const std::size_t index = (std::size_t(b[2]) * r.count[1] + b[1]) * r.count[0] + b[0];
            const bool inner = b[0] > 0 && b[1] > 0 && b[2] > 0 && b[0] <= r.innerLast[0] && b[1] <= r.innerLast[1]
                && b[2] <= r.innerLast[2];
            if (!visit(index, inner, i, end)) return;
            i = end;
        }
        b[a] = std::clamp(b[a] + step[a], 0, r.count[a] - 1);
        tMax[a] += tDelta[a];
    }
}

// The same walk in two levels: blocks of 4x4x4 bricks first, and the bricks
// of a block only where `open(block)` says it may hold something.
template <typename Open, typename Visit>
void walkTwoLevels(const BrickWalk &coarse, const BrickWalk &fine, const Ray &ray, int first, int last, Open open,
                   Visit visit)
{
    walkBricks(coarse, ray, first, last, [&](std::size_t block, bool, int i0, int i1) {
        if (!open(block)) return true;
        bool going = true;
        walkBricks(fine, ray, i0, i1 - 1, [&](std::size_t brick, bool inner, int j0, int j1) {
            going = visit(brick, inner, j0, j1);
            return going;
        });
        return going;
    });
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

template <typename T>
Sampler<T> samplerOf(const VoxelGrid &g, const T *voxels)
{
    return {voxels, g.width, g.height, g.depth, std::size_t(g.width), std::size_t(g.width) * g.height};
}

template <typename T, template <typename> class CellOf>
void mipRows(const VoxelGrid &g, const T *voxels, const Camera &c, const Window &w, std::uint8_t *out)
{
    const Sampler<T> sampler = samplerOf(g, voxels);
    const auto none = [](float, float) { return false; };
    const BrickWalk bricks(g, c.brickFactor, none), blocks(g, 4, none);
    const Box box = blocks.boxOf(g, [&](std::size_t b) { return blocks.max[b] > float(w.low); });
    // Values at or below the window's low end all show black, and a ray that
    // reached its high end is white whatever follows. A brick that can raise
    // the ray's maximum by less than half a grey level is not read: the
    // grey shown moves by a level at most.
    const float black = float(w.low);
    const float white = float(w.low + w.width);
    const float unseen = float(w.width / 255.0 * 0.5);
    forEachTile(c.size, [&](int x0, int y0, int x1, int y1) {
        for (int row = y0; row < y1; ++row) {
            for (int column = x0; column < x1; ++column) {
                const V3 o = c.origin + c.perRow * row + c.perColumn * column;
                int first = 0, last = -1;
                float best = -INFINITY;
                if (clipRay(o, c.step, c.samples, box, first, last)) {
                    // A brick whose largest value cannot change the picture is passed over.
                    const auto opens = [&](const BrickWalk &walk, std::size_t b) {
                        return walk.max[b] > std::max(best + unseen, black);
                    };
                    walkTwoLevels(blocks, bricks, Ray(o, c.step), first, last,
                                  [&](std::size_t block) { return opens(blocks, block); },
                                  [&](std::size_t brick, bool inside, int i0, int i1) {
                        if (!opens(bricks, brick)) return true;
                        const Ray ray(o, c.step);
                        if (inside) {
                            for (int k = i0; k < i1; ++k) {
                                const F3 q = ray.at(k);
                                best = std::max(best, CellOf<T>(sampler, q.x, q.y, q.z)
                                                          .value(0, sampler.rowStride, sampler.sliceStride));
                            }
                        } else {
                            for (int k = i0; k < i1; ++k) {
                                const F3 q = ray.at(k);
                                best = std::max(best, sampler.at(q.x, q.y, q.z));
                            }
                        }
                        return best < white;
                    });
                }
                double grey = 0.0;
                if (best > -INFINITY) grey = std::clamp((double(best) - w.low) / w.width * 255.0, 0.0, 255.0);
                out[std::size_t(row) * c.size + column] = std::uint8_t(grey + 0.5);
            }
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
    float low = 0.0f;    // the window's low end
    float scale = 0.0f;  // table entries per unit of value

    int indexOf(float value) const
    {
        // Tested as a float: a NaN voxel takes the first entry.
        const float s = (value - low) * scale + 0.5f;
        if (!(s > 0.0f)) return 0;
        return s >= float(TableSize - 1) ? TableSize - 1 : int(s);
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
    t.low = float(w.low);
    t.scale = float((TableSize - 1) / w.width);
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

struct Colour {
    float r = 0, g = 0, b = 0, alpha = 0;
};

template <typename T, template <typename> class CellOf>
void volumeRows(const VoxelGrid &g, const T *voxels, const Camera &c, const TransferTable &tf, std::uint8_t *out)
{
    const Sampler<T> sampler = samplerOf(g, voxels);
    // Which bricks hold a value the preset shows, found once a render.
    const auto shown = [&tf](float lo, float hi) { return tf.anyVisible(lo, hi); };
    const BrickWalk bricks(g, c.brickFactor, shown), blocks(g, 4, shown);
    const Box box = blocks.boxOf(g, [&](std::size_t b) { return blocks.visible[b] != 0; });
    const float light[3] = {float(c.lightVoxel.x), float(c.lightVoxel.y), float(c.lightVoxel.z)};
    const float perMm[3] = {float(1.0 / c.spacing[0]), float(1.0 / c.spacing[1]), float(1.0 / c.spacing[2])};
    const std::size_t row = sampler.rowStride, slice = sampler.sliceStride;
    const auto rowOffset = std::ptrdiff_t(row), sliceOffset = std::ptrdiff_t(slice);

    // Composites one sample of value v with its gradient; false once opaque.
    auto blend = [&](Colour &acc, const std::array<float, 4> &e, float gx, float gy, float gz) {
        gx *= perMm[0];
        gy *= perMm[1];
        gz *= perMm[2];
        // Lambert shading with the light at the eye, on the value gradient.
        const float length = std::sqrt(gx * gx + gy * gy + gz * gz);
        float shade = 1.0f;
        if (length > 1e-6f) shade = 0.3f + 0.7f * std::abs((gx * light[0] + gy * light[1] + gz * light[2]) / length);
        const float weight = (1.0f - acc.alpha) * e[3];
        acc.r += weight * e[0] * shade;
        acc.g += weight * e[1] * shade;
        acc.b += weight * e[2] * shade;
        acc.alpha += weight;
        return acc.alpha < 0.98f;
    };

    forEachTile(c.size, [&](int x0, int y0, int x1, int y1) {
        for (int pixelRow = y0; pixelRow < y1; ++pixelRow) {
            for (int column = x0; column < x1; ++column) {
                const V3 o = c.origin + c.perRow * pixelRow + c.perColumn * column;
                Colour acc;
                int first = 0, last = -1;
                if (clipRay(o, c.step, c.samples, box, first, last)) {
                    const Ray ray(o, c.step);
                    // Bricks the preset shows nothing of are passed over.
                    walkTwoLevels(blocks, bricks, ray, first, last,
                                  [&](std::size_t block) { return blocks.visible[block] != 0; },
                                  [&](std::size_t brick, bool inside, int i0, int i1) {
                        if (!bricks.visible[brick]) return true;
                        bool open = true;
                        if (inside) {
                            for (int k = i0; open && k < i1; ++k) {
                                const F3 q = ray.at(k);
                                const CellOf<T> cell(sampler, q.x, q.y, q.z);
                                const auto &e = tf.entries[std::size_t(tf.indexOf(cell.value(0, row, slice)))];
                                if (e[3] <= 1e-4f) continue;
                                const float gx = cell.value(1, row, slice) - cell.value(-1, row, slice);
                                const float gy = cell.value(rowOffset, row, slice) - cell.value(-rowOffset, row, slice);
                                const float gz =
                                    cell.value(sliceOffset, row, slice) - cell.value(-sliceOffset, row, slice);
                                open = blend(acc, e, gx, gy, gz);
                            }
                        } else {
                            for (int k = i0; open && k < i1; ++k) {
                                const F3 q = ray.at(k);
                                const float x = q.x, y = q.y, z = q.z;
                                const auto &e = tf.entries[std::size_t(tf.indexOf(sampler.at(x, y, z)))];
                                if (e[3] <= 1e-4f) continue;
                                open = blend(acc, e, sampler.at(x + 1, y, z) - sampler.at(x - 1, y, z),
                                             sampler.at(x, y + 1, z) - sampler.at(x, y - 1, z),
                                             sampler.at(x, y, z + 1) - sampler.at(x, y, z - 1));
                            }
                        }
                        return open;
                    });
                }
                std::uint8_t *px = out + (std::size_t(pixelRow) * c.size + column) * 4;
                px[0] = std::uint8_t(std::clamp(acc.r, 0.0f, 1.0f) * 255.0f + 0.5f);
                px[1] = std::uint8_t(std::clamp(acc.g, 0.0f, 1.0f) * 255.0f + 0.5f);
                px[2] = std::uint8_t(std::clamp(acc.b, 0.0f, 1.0f) * 255.0f + 0.5f);
                px[3] = 255;
            }
        }
    });
}

// The quick form: a quarter of the rays, each with half the samples, over
// the same voxels, each sample its nearest voxel.
Camera cameraOf(const MprVolume &volume, const RenderView &view)
{
    if (!view.preview) return cameraFor(volume.grid, view, FinalRenderSize, 1.0);
    Camera c = cameraFor(volume.grid, view, PreviewRenderSize, 2.0);
    c.brickFactor = 2;
    return c;
}

// A square grey picture of side n into one of side 2n, bilinear between
// pixel centres: output pixel 2i lies a quarter before input pixel i, 2i + 1
// a quarter after.
void doubled(const std::uint8_t *in, int n, std::uint8_t *out)
{
    const int m = n * 2;
    forEachIndex(m, [&](int y) {
        const int i = y / 2;
        const int ya = y % 2 == 0 ? std::max(0, i - 1) : i;
        const int yb = y % 2 == 0 ? i : std::min(n - 1, i + 1);
        const int wy = y % 2 == 0 ? 3 : 1;  // quarters of yb
        const std::uint8_t *ra = in + std::size_t(ya) * n, *rb = in + std::size_t(yb) * n;
        std::uint8_t *row = out + std::size_t(y) * m;
        for (int x = 0; x < m; ++x) {
            const int j = x / 2;
            const int xa = x % 2 == 0 ? std::max(0, j - 1) : j;
            const int xb = x % 2 == 0 ? j : std::min(n - 1, j + 1);
            const int wx = x % 2 == 0 ? 3 : 1;
            const int top = ra[xa] * (4 - wx) + ra[xb] * wx;
            const int bottom = rb[xa] * (4 - wx) + rb[xb] * wx;
            row[x] = std::uint8_t((top * (4 - wy) + bottom * wy + 8) / 16);
        }
    });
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
    const VoxelGrid &g = volume.grid;
    const Camera c = cameraOf(volume, view);
    std::vector<std::uint8_t> grey(std::size_t(c.size) * c.size);
    const Window w = windowOf(volume, view);
    if (g.kind == VoxelKind::Int16)
        view.preview ? mipRows<std::int16_t, NearestCell>(g, g.int16Voxels.data(), c, w, grey.data())
                     : mipRows<std::int16_t, Cell>(g, g.int16Voxels.data(), c, w, grey.data());
    else
        view.preview ? mipRows<float, NearestCell>(g, g.floatVoxels.data(), c, w, grey.data())
                     : mipRows<float, Cell>(g, g.floatVoxels.data(), c, w, grey.data());
    RenderedImage out;
    out.samplesPerPixel = 1;
    out.width = out.height = view.preview ? c.size * 2 : c.size;
    out.data.resize(qsizetype(out.width) * out.height);
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data.data());
    if (view.preview) doubled(grey.data(), c.size, dst);
    else std::copy(grey.begin(), grey.end(), dst);
    return out;
}

RenderedImage renderVolume(const MprVolume &volume, const QString &preset, const RenderView &view)
{
    const VoxelGrid &g = volume.grid;
    const Camera c = cameraOf(volume, view);
    const TransferTable tf = transferTable(presetPoints(preset), windowOf(volume, view), c.stepMm);
    RenderedImage out;
    out.width = out.height = c.size;
    out.samplesPerPixel = 4;
    out.data.resize(qsizetype(c.size) * c.size * 4);
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data.data());
    if (g.kind == VoxelKind::Int16)
        view.preview ? volumeRows<std::int16_t, NearestCell>(g, g.int16Voxels.data(), c, tf, dst)
                     : volumeRows<std::int16_t, Cell>(g, g.int16Voxels.data(), c, tf, dst);
    else
        view.preview ? volumeRows<float, NearestCell>(g, g.floatVoxels.data(), c, tf, dst)
                     : volumeRows<float, Cell>(g, g.floatVoxels.data(), c, tf, dst);
    return out;
}

}  // namespace dcmtk_plugin
