/*
 * Stores a volume's voxels and renders its plane slices as 8-bit grey. A VoxelGrid is allocated as
 * int16 or float and may later be switched to float. Once it is filled, MprVolume::finish computes
 * the value range of each brick and takes the volume's minimum and maximum from those ranges.
 * mprSlice checks the plane and index, maps each voxel through a window (the volume's own when the
 * given one is unusable) and writes rows from the top. A process-wide atomic counts the live
 * volumes.
 */
#include "plugins/dcmtk_bridge/native/mpr_volume.h"

#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numeric>

namespace dcmtk_plugin {

namespace {
std::atomic<int> liveVolumes{0};

// Rounds up: 17 voxels with BrickSize 8 give 3 bricks, and 0 gives 0.
int bricksFor(int n) { return (n + VoxelGrid::BrickSize - 1) / VoxelGrid::BrickSize; }

// Runs body(i) for i in [0, count) on the shared pool and the calling thread.
template <typename Body>
void parallelFor(int count, Body body)
{
    std::vector<int> items(std::size_t(std::max(0, count)));
    std::iota(items.begin(), items.end(), 0);
    // blockingMap returns only after every index has run, so body and items may live on this
    // stack.
    QtConcurrent::blockingMap(items, [&body](int i) { body(i); });
}

struct Window {
    double low;
    double width;
};

Window windowFor(const MprVolume &volume, double center, double width)
{
    // A width that is not above zero, NaN or infinite, or a centre that is not finite, falls back
    // to the volume's own window.
    if (!(width > 0.0) || !std::isfinite(width) || !std::isfinite(center)) {
        center = volume.windowCenter;
        width = volume.windowWidth;
    }
    // A width of at least 1 keeps the division in greyOf finite; low is the value that maps to 0.
    width = std::max(width, 1.0);
    return {center - width / 2.0, width};
}

inline std::uint8_t greyOf(float value, const Window &w, bool invert)
{
    // Example: centre 40 and width 400 give low -160, so a value of 40 maps to 127.5, which rounds
    // to 128.
    double g = (double(value) - w.low) / w.width * 255.0;
    g = std::clamp(g, 0.0, 255.0);
    const auto out = std::uint8_t(std::lround(g));
    return invert ? std::uint8_t(255 - out) : out;
}
}  // namespace

std::size_t VoxelGrid::memoryBytes() const
{
    // Counts capacity, not size, so the figure includes any slack the vectors hold allocated.
    return int16Voxels.capacity() * sizeof(std::int16_t) + floatVoxels.capacity() * sizeof(float)
        + (brickMin.capacity() + brickMax.capacity()) * sizeof(float);
}

void VoxelGrid::allocate(int w, int h, int d, VoxelKind k)
{
    width = w;
    height = h;
    depth = d;
    // Example: a width of 512 puts the centre at 255.5.
    centreX = (w - 1) / 2.0;
    centreY = (h - 1) / 2.0;
    centreZ = (d - 1) / 2.0;
    kind = k;
    // Swapped out, not cleared: clear() keeps the capacity, and the buffer of
    // the other kind would stay allocated for the volume's whole life.
    std::vector<std::int16_t>().swap(int16Voxels);
    std::vector<float>().swap(floatVoxels);
    if (k == VoxelKind::Int16)
        int16Voxels.assign(voxelCount(), 0);
    else
        floatVoxels.assign(voxelCount(), 0.0f);
}

void VoxelGrid::convertToFloat()
{
    if (kind == VoxelKind::Float) return;
    // Every int16 converts exactly to float; the int16 buffer is then swapped away so its memory
    // is freed, not just emptied.
    floatVoxels.assign(int16Voxels.begin(), int16Voxels.end());
    std::vector<std::int16_t>().swap(int16Voxels);
    kind = VoxelKind::Float;
}

void VoxelGrid::computeBricks()
{
    bricksX = bricksFor(width);
    bricksY = bricksFor(height);
    bricksZ = bricksFor(depth);
    const std::size_t n = std::size_t(bricksX) * bricksY * bricksZ;
    brickMin.assign(n, 0.0f);
    brickMax.assign(n, 0.0f);
    // Each z layer of bricks is one task; tasks write disjoint entries of brickMin and brickMax,
    // so no lock is needed.
    parallelFor(bricksZ, [this](int bz) {
        for (int by = 0; by < bricksY; ++by) {
            for (int bx = 0; bx < bricksX; ++bx) {
                float lo = INFINITY;
                float hi = -INFINITY;
                // The end index is inclusive and one past the brick, which gives the one-voxel
                // overlap, capped at the last voxel: with width 20, brick 0 spans x 0..8 and brick
                // 2 spans x 16..19.
                const int x1 = std::min(width - 1, (bx + 1) * BrickSize);
                const int y1 = std::min(height - 1, (by + 1) * BrickSize);
                const int z1 = std::min(depth - 1, (bz + 1) * BrickSize);
                for (int z = bz * BrickSize; z <= z1; ++z)
                    for (int y = by * BrickSize; y <= y1; ++y)
                        for (int x = bx * BrickSize; x <= x1; ++x) {
                            const float v = at(x, y, z);
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                // Bricks are stored x fastest, then y, then z, the same order as the voxels.
                const std::size_t b = (std::size_t(bz) * bricksY + by) * bricksX + bx;
                brickMin[b] = lo;
                brickMax[b] = hi;
            }
        }
    });
}

MprVolume::MprVolume() { ++liveVolumes; }
MprVolume::~MprVolume() { --liveVolumes; }
int MprVolume::liveCount() { return liveVolumes.load(); }

void MprVolume::finish()
{
    grid.computeBricks();
    // An empty grid has no bricks, and minValue and maxValue keep the values they had.
    if (!grid.brickMin.empty()) {
        // The bricks together cover the grid, so the smallest brick minimum and the largest brick
        // maximum are the volume's range.
        minValue = *std::min_element(grid.brickMin.begin(), grid.brickMin.end());
        maxValue = *std::max_element(grid.brickMax.begin(), grid.brickMax.end());
    }
}

int mprSliceCount(const MprVolume &volume, int plane)
{
    switch (plane) {
    case 0: return volume.depth();
    case 1: return volume.width();
    case 2: return volume.height();
    default: return -1;
    }
}

GreyImage mprSlice(const MprVolume &volume, int plane, int sliceIndex, double windowCenter,
                   double windowWidth)
{
    const int count = mprSliceCount(volume, plane);
    // A bad plane or index throws VolumeError instead of returning an empty image.
    if (count < 0) throw VolumeError(QStringLiteral("Unknown plane %1").arg(plane));
    if (sliceIndex < 0 || sliceIndex >= count)
        throw VolumeError(QStringLiteral("Slice %1 is outside 0..%2 of plane %3")
                              .arg(sliceIndex)
                              .arg(count - 1)
                              .arg(plane));
    const VoxelGrid &g = volume.grid;
    const Window w = windowFor(volume, windowCenter, windowWidth);
    const bool invert = volume.invertGrey;

    GreyImage out;
    // Axial is width by height, sagittal is height by depth, and coronal is width by depth.
    out.width = plane == 1 ? g.height : g.width;
    out.height = plane == 0 ? g.height : g.depth;
    out.data.resize(qsizetype(out.width) * out.height);
    auto *dst = reinterpret_cast<std::uint8_t *>(out.data.data());

    // 16-bit voxels go through a table of all their values; a float volume
    // is windowed voxel by voxel.
    std::array<std::uint8_t, 65536> table{};
    const bool useTable = g.kind == VoxelKind::Int16;
    if (useTable)
        for (int v = -32768; v <= 32767; ++v) table[std::size_t(v + 32768)] = greyOf(float(v), w, invert);
    auto grey = [&](std::size_t i) {
        return useTable ? table[std::size_t(int(g.int16Voxels[i]) + 32768)]
                        : greyOf(g.floatVoxels[i], w, invert);
    };

    for (int row = 0; row < out.height; ++row) {
        std::uint8_t *line = dst + std::size_t(row) * out.width;
        if (plane == 0) {
            const std::size_t base = g.index(0, row, sliceIndex);
            for (int x = 0; x < out.width; ++x) line[x] = grey(base + x);
        } else if (plane == 1) {
            // Row 0 reads z = depth - 1, so rows run down from the last axial slice.
            const int z = g.depth - 1 - row;
            for (int y = 0; y < out.width; ++y) line[y] = grey(g.index(sliceIndex, y, z));
        } else {
            // A coronal row is a contiguous run along x at one y and z, so it is read from base
            // like an axial row.
            const std::size_t base = g.index(0, sliceIndex, g.depth - 1 - row);
            for (int x = 0; x < out.width; ++x) line[x] = grey(base + x);
        }
    }
    return out;
}

}  // namespace dcmtk_plugin
