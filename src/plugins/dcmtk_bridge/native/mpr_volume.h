#pragma once

// A voxel volume in patient-aligned order: x runs from the patient's right to
// left, y from anterior to posterior, z from inferior to superior, so the
// axial plane is axial whatever plane the series was acquired in. Values are
// after the modality transform (for CT: Hounsfield units).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace dcmtk_plugin {

// A series that cannot become a volume, or a call on a volume that cannot be
// answered; the operations reply its message under `error`.
class VolumeError : public std::runtime_error {
public:
    explicit VolumeError(const QString &message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString &message() const { return _message; }

private:
    QString _message;
};

enum class VoxelKind { Int16, Float };

// One grid of voxels with its spacing and, for the renderer, the value range
// of each brick of BrickSize^3 voxels (grown by one voxel, so that every
// trilinear sample taken inside a brick lies within its range).
struct VoxelGrid {
    static constexpr int BrickSize = 8;

    int width = 0;
    int height = 0;
    int depth = 0;
    double spacingX = 1.0;
    double spacingY = 1.0;
    double spacingZ = 1.0;
    // Where the centre of the volume lies, in voxels: (size - 1) / 2.
    double centreX = 0.0;
    double centreY = 0.0;
    double centreZ = 0.0;
    VoxelKind kind = VoxelKind::Int16;
    std::vector<std::int16_t> int16Voxels;
    std::vector<float> floatVoxels;

    int bricksX = 0;
    int bricksY = 0;
    int bricksZ = 0;
    std::vector<float> brickMin;
    std::vector<float> brickMax;

    std::size_t voxelCount() const { return std::size_t(width) * height * depth; }
    std::size_t index(int x, int y, int z) const
    {
        return (std::size_t(z) * height + y) * std::size_t(width) + x;
    }
    float at(int x, int y, int z) const
    {
        const std::size_t i = index(x, y, z);
        return kind == VoxelKind::Int16 ? float(int16Voxels[i]) : floatVoxels[i];
    }
    std::size_t memoryBytes() const;

    // Allocates the voxels (zeroed) for the given size and kind.
    void allocate(int w, int h, int d, VoxelKind k);
    // Switches an Int16 grid to Float, keeping its values.
    void convertToFloat();
    void computeBricks();
};

class MprVolume {
public:
    MprVolume();
    ~MprVolume();
    MprVolume(const MprVolume &) = delete;
    MprVolume &operator=(const MprVolume &) = delete;

    // Volumes alive in the process, whether stored or still held by a render.
    static int liveCount();

    // The only copy of the voxels: quick renders sample it more sparsely.
    VoxelGrid grid;
    double windowCenter = 40.0;
    double windowWidth = 400.0;
    bool invertGrey = false;  // MONOCHROME1: low values are shown bright
    float minValue = 0.0f;
    float maxValue = 0.0f;

    int width() const { return grid.width; }
    int height() const { return grid.height; }
    int depth() const { return grid.depth; }
    std::size_t memoryBytes() const { return grid.memoryBytes(); }

    // Builds the brick ranges and the value range; called
    // once the voxels are filled.
    void finish();
};

// The number of slices of a plane (0 axial, 1 sagittal, 2 coronal), or -1 for
// another plane number.
int mprSliceCount(const MprVolume &volume, int plane);

struct GreyImage {
    int width = 0;
    int height = 0;
    QByteArray data;  // one byte a pixel, row by row from the top left
};

// One slice of a plane at a window (width 0 or less: the volume's own).
// Axial: columns along x, rows along y. Sagittal: columns along y, rows along
// z with the last axial slice at the top. Coronal: columns along x, rows
// along z, the last axial slice at the top.
GreyImage mprSlice(const MprVolume &volume, int plane, int sliceIndex, double windowCenter,
                   double windowWidth);

}  // namespace dcmtk_plugin
