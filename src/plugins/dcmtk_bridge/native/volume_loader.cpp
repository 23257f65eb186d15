#include "plugins/dcmtk_bridge/native/volume_loader.h"
#include "plugins/dcmtk_bridge/native/nesting_guard.h"

#include "plugins/dcmtk_bridge/native/volume_codecs.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <QHash>
#include <QSet>
#include <QtConcurrent/QtConcurrentMap>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace dcmtk_plugin {

namespace {

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3 &a, const Vec3 &b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3 &a, const Vec3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Modalities whose frames are projections or photographs: without positions
// their images are not slices of one body.
const QSet<QString> &projectionModalities()
{
    static const QSet<QString> set{
        QStringLiteral("CR"), QStringLiteral("DX"), QStringLiteral("MG"), QStringLiteral("XA"),
        QStringLiteral("RF"), QStringLiteral("IO"), QStringLiteral("PX"), QStringLiteral("RG"),
        QStringLiteral("DF"), QStringLiteral("XC"), QStringLiteral("ES"), QStringLiteral("OP"),
        QStringLiteral("GM"), QStringLiteral("SM"), QStringLiteral("BMD")};
    return set;
}

struct Slice {
    int fileIndex = 0;
    int frame = 0;
    int rows = 0;
    int columns = 0;
    bool hasPosition = false;
    Vec3 position{};
    bool hasOrientation = false;
    std::array<double, 6> orientation{1, 0, 0, 0, 1, 0};
    QString frameOfReference;
    double rowSpacing = 1.0;     // between rows (first value of Pixel Spacing)
    double columnSpacing = 1.0;  // between columns
    double headerSliceSpacing = 0.0;
    long instanceNumber = 0;
    double slope = 1.0;
    double intercept = 0.0;
    bool modalityLut = false;
    bool hasWindow = false;
    double windowCenter = 0.0;
    double windowWidth = 0.0;
    bool monochrome1 = false;
    QString modality;
    double along = 0.0;  // position along the slice normal
};

bool readReals(DcmItem *item, const DcmTagKey &tag, double *out, int count)
{
    if (!item) return false;
    // The caller's values stay as they were unless every one is read.
    double read[6];
    for (int i = 0; i < count; ++i)
        if (item->findAndGetFloat64(tag, read[i], unsigned(i)).bad()) return false;
    std::copy(read, read + count, out);
    return true;
}

// Enhanced multi-frame objects keep plane and pixel attributes in functional
// groups: the frame's own item first, then the shared one.
DcmItem *functionalGroup(DcmItem &dataset, int frame, const DcmTagKey &groupSequence)
{
    DcmItem *perFrame = nullptr;
    if (dataset.findAndGetSequenceItem(DCM_PerFrameFunctionalGroupsSequence, perFrame, frame).good()
        && perFrame) {
        DcmItem *group = nullptr;
        if (perFrame->findAndGetSequenceItem(groupSequence, group, 0).good() && group) return group;
    }
    DcmItem *shared = nullptr;
    if (dataset.findAndGetSequenceItem(DCM_SharedFunctionalGroupsSequence, shared, 0).good() && shared) {
        DcmItem *group = nullptr;
        if (shared->findAndGetSequenceItem(groupSequence, group, 0).good() && group) return group;
    }
    return nullptr;
}

bool readFrameReals(DcmItem &dataset, int frame, bool multiFrame, const DcmTagKey &groupSequence,
                    const DcmTagKey &tag, double *out, int count)
{
    if (multiFrame && readReals(functionalGroup(dataset, frame, groupSequence), tag, out, count))
        return true;
    return readReals(&dataset, tag, out, count);
}

QString text(DcmItem &dataset, const DcmTagKey &tag)
{
    OFString value;
    if (dataset.findAndGetOFString(tag, value).bad()) return {};
    return QString::fromLatin1(value.c_str()).trimmed();
}

struct Survey {
    QList<Slice> slices;
    int unreadable = 0;
    int nonImage = 0;
    int colour = 0;
    int cine = 0;
};

void surveyFile(const QString &path, int fileIndex, Survey &survey)
{
    DcmFileFormat file;
    if (!nesting_guard::fileIsShallow(path)) return void(++survey.unreadable);
    // Long values (the pixels) stay on disk while the headers are read.
    if (file.loadFile(path.toLocal8Bit().constData(), EXS_Unknown, EGL_noChange, 4096).bad()) {
        ++survey.unreadable;
        return;
    }
    DcmDataset &ds = *file.getDataset();
    if (!ds.tagExists(DCM_PixelData) && !ds.tagExists(DCM_FloatPixelData)
        && !ds.tagExists(DCM_DoubleFloatPixelData)) {
        ++survey.nonImage;
        return;
    }
    Uint16 samples = 1;
    ds.findAndGetUint16(DCM_SamplesPerPixel, samples);
    const QString photometric = text(ds, DCM_PhotometricInterpretation);
    if (samples != 1 || !photometric.startsWith(QLatin1String("MONOCHROME"))) {
        ++survey.colour;
        return;
    }
    Sint32 frames = 1;
    ds.findAndGetSint32(DCM_NumberOfFrames, frames);
    frames = std::max<Sint32>(frames, 1);
    const bool multiFrame = frames > 1;
    if (multiFrame && (ds.tagExists(DCM_FrameTime) || ds.tagExists(DCM_FrameTimeVector))) {
        ++survey.cine;
        return;
    }
    Uint16 rows = 0;
    Uint16 columns = 0;
    ds.findAndGetUint16(DCM_Rows, rows);
    ds.findAndGetUint16(DCM_Columns, columns);
    if (rows == 0 || columns == 0) {
        ++survey.nonImage;
        return;
    }

    Slice base;
    base.fileIndex = fileIndex;
    base.rows = rows;
    base.columns = columns;
    base.frameOfReference = text(ds, DCM_FrameOfReferenceUID);
    base.modality = text(ds, DCM_Modality).toUpper();
    base.monochrome1 = photometric == QLatin1String("MONOCHROME1");
    ds.findAndGetLongInt(DCM_InstanceNumber, base.instanceNumber);
    double spacing = 0.0;
    if (ds.findAndGetFloat64(DCM_SpacingBetweenSlices, spacing).good() && spacing > 0.0)
        base.headerSliceSpacing = spacing;
    else if (ds.findAndGetFloat64(DCM_SliceThickness, spacing).good() && spacing > 0.0)
        base.headerSliceSpacing = spacing;
    base.modalityLut = ds.tagExists(DCM_ModalityLUTSequence);
    double window[2];
    if (readReals(&ds, DCM_WindowCenter, &window[0], 1) && readReals(&ds, DCM_WindowWidth, &window[1], 1)
        && window[1] > 0.0) {
        base.hasWindow = true;
        base.windowCenter = window[0];
        base.windowWidth = window[1];
    }

    for (int frame = 0; frame < frames; ++frame) {
        Slice s = base;
        s.frame = frame;
        double pixelSpacing[2];
        if (readFrameReals(ds, frame, multiFrame, DCM_PixelMeasuresSequence, DCM_PixelSpacing, pixelSpacing, 2)
            || readReals(&ds, DCM_ImagerPixelSpacing, pixelSpacing, 2)) {
            if (pixelSpacing[0] > 0.0 && pixelSpacing[1] > 0.0) {
                s.rowSpacing = pixelSpacing[0];
                s.columnSpacing = pixelSpacing[1];
            }
        }
        if (multiFrame) {
            double thickness = 0.0;
            if (readReals(functionalGroup(ds, frame, DCM_PixelMeasuresSequence), DCM_SpacingBetweenSlices,
                          &thickness, 1)
                && thickness > 0.0)
                s.headerSliceSpacing = thickness;
        }
        s.hasOrientation = readFrameReals(ds, frame, multiFrame, DCM_PlaneOrientationSequence,
                                          DCM_ImageOrientationPatient, s.orientation.data(), 6);
        // A classic multi-frame file has one position for all its frames:
        // that is no position of each frame.
        if (multiFrame)
            s.hasPosition = readReals(functionalGroup(ds, frame, DCM_PlanePositionSequence),
                                      DCM_ImagePositionPatient, s.position.data(), 3);
        else
            s.hasPosition = readReals(&ds, DCM_ImagePositionPatient, s.position.data(), 3);
        double rescale[2];
        if (readFrameReals(ds, frame, multiFrame, DCM_PixelValueTransformationSequence, DCM_RescaleSlope,
                           &rescale[0], 1)
            && rescale[0] != 0.0)
            s.slope = rescale[0];
        if (readFrameReals(ds, frame, multiFrame, DCM_PixelValueTransformationSequence, DCM_RescaleIntercept,
                           &rescale[1], 1))
            s.intercept = rescale[1];
        if (multiFrame && !s.hasWindow) {
            double w[2];
            DcmItem *voi = functionalGroup(ds, frame, DCM_FrameVOILUTSequence);
            if (readReals(voi, DCM_WindowCenter, &w[0], 1) && readReals(voi, DCM_WindowWidth, &w[1], 1)
                && w[1] > 0.0) {
                s.hasWindow = true;
                s.windowCenter = w[0];
                s.windowWidth = w[1];
            }
        }
        survey.slices << s;
    }
}

QString groupKey(const Slice &s)
{
    QString key = QStringLiteral("%1x%2|%3|").arg(s.columns).arg(s.rows).arg(s.frameOfReference);
    if (s.hasOrientation)
        for (double v : s.orientation) key += QString::number(std::round(v * 1000.0) / 1000.0) + u',';
    return key;
}

bool integral(double v) { return std::abs(v - std::round(v)) < 1e-6; }

// Whether DicomImage applies the slice's modality transform itself.
bool byDicomImage(const Slice &s) { return s.modalityLut || (integral(s.slope) && integral(s.intercept)); }

// Where the voxels of one source axis (column, row, slice) go in the volume.
struct AxisMap {
    int target = 0;        // 0 x, 1 y, 2 z
    bool flipped = false;  // runs against the patient axis
};

std::array<AxisMap, 3> axisMaps(const std::array<Vec3, 3> &axes)
{
    static const std::array<std::array<int, 3>, 6> permutations{
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    int best = 0;
    double bestScore = -1.0;
    for (int p = 0; p < 6; ++p) {
        double score = 0.0;
        for (int s = 0; s < 3; ++s) score += std::abs(axes[std::size_t(s)][std::size_t(permutations[p][s])]);
        if (score > bestScore + 1e-9) {
            bestScore = score;
            best = p;
        }
    }
    std::array<AxisMap, 3> maps;
    for (int s = 0; s < 3; ++s) {
        const int target = permutations[std::size_t(best)][std::size_t(s)];
        maps[std::size_t(s)] = {target, axes[std::size_t(s)][std::size_t(target)] < 0.0};
    }
    return maps;
}

struct Placement {
    std::array<std::int64_t, 3> start{};  // per source axis
    std::array<std::int64_t, 3> step{};
};

template <typename T>
bool storeSlice(const void *data, const Slice &s, std::int64_t sliceOffset, const Placement &p, int columns,
                int rows, VoxelGrid &grid)
{
    const T *src = static_cast<const T *>(data);
    const double slope = byDicomImage(s) ? 1.0 : s.slope;
    const double intercept = byDicomImage(s) ? 0.0 : s.intercept;
    const bool toInt16 = grid.kind == VoxelKind::Int16;
    for (int row = 0; row < rows; ++row) {
        const std::int64_t rowOffset = sliceOffset + p.start[0] + p.start[1] + row * p.step[1];
        const T *line = src + std::size_t(row) * std::size_t(columns);
        for (int column = 0; column < columns; ++column) {
            const std::size_t dest = std::size_t(rowOffset + column * p.step[0]);
            const double value = double(line[column]) * slope + intercept;
            if (toInt16) {
                if (value < -32768.0 || value > 32767.0) return false;
                grid.int16Voxels[dest] = std::int16_t(std::lround(value));
            } else {
                grid.floatVoxels[dest] = float(value);
            }
        }
    }
    return true;
}

}  // namespace

std::size_t volumeMemoryLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::size_t(2) << 30;
    return std::size_t(pages) * std::size_t(pageSize) / 2;
}

std::shared_ptr<MprVolume> loadMprVolume(const QStringList &filePaths, std::size_t memoryLimit)
{
    registerVolumeCodecs();
    if (filePaths.isEmpty()) throw VolumeError(QStringLiteral("No files given"));
    if (memoryLimit == 0) memoryLimit = volumeMemoryLimit();

    // Headers of every file, in parallel.
    std::vector<Survey> surveys(std::size_t(filePaths.size()));
    {
        std::vector<int> items(surveys.size());
        for (std::size_t i = 0; i < items.size(); ++i) items[i] = int(i);
        QtConcurrent::blockingMap(items, [&](int i) { surveyFile(filePaths[i], i, surveys[std::size_t(i)]); });
    }
    Survey all;
    for (const Survey &s : surveys) {
        all.slices << s.slices;
        all.unreadable += s.unreadable;
        all.nonImage += s.nonImage;
        all.colour += s.colour;
        all.cine += s.cine;
    }
    if (all.slices.isEmpty()) {
        if (all.cine) throw VolumeError(QStringLiteral("A cine loop is not a volume"));
        if (all.colour) throw VolumeError(QStringLiteral("Colour images cannot form a volume"));
        if (all.nonImage) throw VolumeError(QStringLiteral("The files hold no image"));
        throw VolumeError(QStringLiteral("No readable DICOM file among %1 file(s)").arg(filePaths.size()));
    }

    // The largest group of slices that share size, orientation and frame of reference.
    QHash<QString, int> groupSizes;
    QStringList order;
    for (const Slice &s : all.slices) {
        const QString key = groupKey(s);
        if (!groupSizes.contains(key)) order << key;
        ++groupSizes[key];
    }
    QString bestKey = order.first();
    for (const QString &key : order)
        if (groupSizes[key] > groupSizes[bestKey]) bestKey = key;
    QList<Slice> slices;
    for (const Slice &s : all.slices)
        if (groupKey(s) == bestKey) slices << s;
    if (slices.size() < 2)
        throw VolumeError(QStringLiteral("A volume needs at least two slices of the same size and orientation"));

    const Slice &first = slices.first();
    const Vec3 rowDir{first.orientation[0], first.orientation[1], first.orientation[2]};
    const Vec3 columnDir{first.orientation[3], first.orientation[4], first.orientation[5]};
    Vec3 normal = cross(rowDir, columnDir);
    const double normalLength = std::sqrt(dot(normal, normal));
    if (normalLength < 1e-6) throw VolumeError(QStringLiteral("The image orientation is not valid"));
    for (double &v : normal) v /= normalLength;

    const bool positioned = std::all_of(slices.begin(), slices.end(), [](const Slice &s) { return s.hasPosition; });
    double sliceSpacing = 0.0;
    if (positioned) {
        for (Slice &s : slices) s.along = dot(s.position, normal);
        std::stable_sort(slices.begin(), slices.end(), [](const Slice &a, const Slice &b) { return a.along < b.along; });
        sliceSpacing = (slices.last().along - slices.first().along) / double(slices.size() - 1);
    } else {
        if (projectionModalities().contains(first.modality))
            throw VolumeError(QStringLiteral("%1 images without positions are not slices of a volume").arg(first.modality));
        std::stable_sort(slices.begin(), slices.end(), [](const Slice &a, const Slice &b) {
            if (a.instanceNumber != b.instanceNumber) return a.instanceNumber < b.instanceNumber;
            if (a.fileIndex != b.fileIndex) return a.fileIndex < b.fileIndex;
            return a.frame < b.frame;
        });
    }
    if (!(sliceSpacing > 1e-6)) sliceSpacing = first.headerSliceSpacing > 0.0 ? first.headerSliceSpacing : 1.0;

    const int columns = first.columns;
    const int rows = first.rows;
    const int count = int(slices.size());
    const std::uint64_t voxels = std::uint64_t(columns) * std::uint64_t(rows) * std::uint64_t(count);
    const bool floatNeeded = std::any_of(slices.begin(), slices.end(), [](const Slice &s) {
        return !s.modalityLut && (!integral(s.slope) || !integral(s.intercept));
    });
    auto checkSize = [&](std::size_t bytesPerVoxel) {
        // Voxels, the half-resolution copy and the brick ranges.
        const double bytes = double(voxels) * double(bytesPerVoxel) * 1.15;
        if (bytes > double(memoryLimit))
            throw VolumeError(QStringLiteral("The volume (%1 MB) is too large for this machine's memory (limit %2 MB)")
                                  .arg(qint64(bytes / 1048576.0))
                                  .arg(qint64(memoryLimit / 1048576)));
    };
    checkSize(floatNeeded ? sizeof(float) : sizeof(std::int16_t));

    // Turn the source axes (columns, rows, slices) onto the patient axes.
    const std::array<AxisMap, 3> maps = axisMaps({rowDir, columnDir, normal});
    const std::array<int, 3> sourceSize{columns, rows, count};
    const std::array<double, 3> sourceSpacing{first.columnSpacing, first.rowSpacing, sliceSpacing};
    std::array<int, 3> size{};
    std::array<double, 3> spacing{};
    for (int s = 0; s < 3; ++s) {
        size[std::size_t(maps[std::size_t(s)].target)] = sourceSize[std::size_t(s)];
        spacing[std::size_t(maps[std::size_t(s)].target)] = sourceSpacing[std::size_t(s)];
    }
    const std::array<std::int64_t, 3> stride{1, size[0], std::int64_t(size[0]) * size[1]};
    Placement placement;
    for (int s = 0; s < 3; ++s) {
        const std::int64_t st = stride[std::size_t(maps[std::size_t(s)].target)];
        const bool flipped = maps[std::size_t(s)].flipped;
        placement.start[std::size_t(s)] = flipped ? (sourceSize[std::size_t(s)] - 1) * st : 0;
        placement.step[std::size_t(s)] = flipped ? -st : st;
    }

    auto volume = std::make_shared<MprVolume>();
    VoxelGrid &grid = volume->grid;
    grid.spacingX = spacing[0];
    grid.spacingY = spacing[1];
    grid.spacingZ = spacing[2];

    // Slice numbers per file, so that each file is read once.
    std::map<int, std::vector<int>> byFile;
    for (int k = 0; k < count; ++k) byFile[slices[k].fileIndex].push_back(k);
    std::vector<int> files;
    for (const auto &entry : byFile) files.push_back(entry.first);

    auto fill = [&](VoxelKind kind) -> bool {
        grid.allocate(size[0], size[1], size[2], kind);
        std::atomic<bool> outOfRange{false};
        std::mutex errorMutex;
        QString error;
        QtConcurrent::blockingMap(files, [&](int fileIndex) {
            if (outOfRange.load()) return;
            DcmFileFormat file;
            const QString &path = filePaths[fileIndex];
            if (file.loadFile(path.toLocal8Bit().constData()).bad()) {
                std::lock_guard<std::mutex> lock(errorMutex);
                error = QStringLiteral("Cannot read %1").arg(path);
                return;
            }
            DcmDataset *ds = file.getDataset();
            const std::vector<int> &ks = byFile.at(fileIndex);
            // DicomImage applies a lookup table or an integral rescale exactly;
            // a fractional one is applied here, in floating point.
            const unsigned long flags = (byDicomImage(slices[ks.front()]) ? 0 : CIF_IgnoreModalityTransformation)
                | CIF_UsePartialAccessToPixelData;
            for (int k : ks) {
                const Slice &s = slices[k];
                DicomImage image(ds, ds->getOriginalXfer(), flags, static_cast<unsigned long>(s.frame), 1);
                const DiPixel *pixels = image.getStatus() == EIS_Normal ? image.getInterData() : nullptr;
                if (!pixels || pixels->getData() == nullptr
                    || pixels->getCount() < std::size_t(columns) * std::size_t(rows)) {
                    std::lock_guard<std::mutex> lock(errorMutex);
                    error = QStringLiteral("Cannot decode the pixels of %1: %2")
                                .arg(path, QString::fromLatin1(DicomImage::getString(image.getStatus())));
                    return;
                }
                const std::int64_t offset = placement.start[2] + std::int64_t(k) * placement.step[2];
                bool ok = false;
                switch (pixels->getRepresentation()) {
                case EPR_Uint8: ok = storeSlice<Uint8>(pixels->getData(), s, offset, placement, columns, rows, grid); break;
                case EPR_Sint8: ok = storeSlice<Sint8>(pixels->getData(), s, offset, placement, columns, rows, grid); break;
                case EPR_Uint16: ok = storeSlice<Uint16>(pixels->getData(), s, offset, placement, columns, rows, grid); break;
                case EPR_Sint16: ok = storeSlice<Sint16>(pixels->getData(), s, offset, placement, columns, rows, grid); break;
                case EPR_Uint32: ok = storeSlice<Uint32>(pixels->getData(), s, offset, placement, columns, rows, grid); break;
                case EPR_Sint32: ok = storeSlice<Sint32>(pixels->getData(), s, offset, placement, columns, rows, grid); break;
                }
                if (!ok) {
                    outOfRange = true;
                    return;
                }
            }
        });
        if (!error.isEmpty()) throw VolumeError(error);
        return !outOfRange.load();
    };
    if (!fill(floatNeeded ? VoxelKind::Float : VoxelKind::Int16)) {
        // Values beyond 16 bits: the volume is kept as floats instead.
        checkSize(sizeof(float));
        fill(VoxelKind::Float);
    }

    volume->invertGrey = first.monochrome1;
    volume->finish();
    const Slice &middle = slices[count / 2];
    if (middle.hasWindow) {
        volume->windowCenter = middle.windowCenter;
        volume->windowWidth = middle.windowWidth;
    } else {
        volume->windowCenter = (double(volume->minValue) + double(volume->maxValue)) / 2.0;
        volume->windowWidth = std::max(1.0, double(volume->maxValue) - double(volume->minValue));
    }
    return volume;
}

}  // namespace dcmtk_plugin
