/*
 * Builds a 3D voxel volume for multiplanar viewing from a list of DICOM files. loadMprVolume
 * surveys every file's headers in parallel into one Slice record per frame. It keeps the largest
 * group sharing size, orientation and frame of reference, orders that group along the slice
 * normal, and maps the column, row and slice axes onto the patient axes. It reserves the volume's
 * memory share, then fillGrid decodes each file once, in parallel, into an Int16 or Float grid,
 * refilling as Float when a value exceeds 16 bits. Both parallel passes poll the StopToken and
 * turn a stop into VolumeBuildStopped.
 */
#include "plugins/dcmtk_bridge/native/volume_loader.h"
#include "plugins/dcmtk_bridge/native/nesting_guard.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/pixel_limits.h"
#include "plugins/dcmtk_bridge/native/volume_store.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimgle/dipixel.h>

#include <QFileInfo>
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
    // Right-handed cross product; row direction × column direction gives the slice normal.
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

// One record per frame; the defaults (1 mm spacing, slope 1, axial orientation) stand wherever the
// header has no value.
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
    // Spacing from the header, used only when positions give none.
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

// count must not exceed 6, the size of the buffer below. A null item reads as false.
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
    // frame is the 0-based item index in the per-frame sequence.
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

// For multi-frame objects the functional groups are tried first; otherwise, or when they lack the
// tag, the top-level dataset is read.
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
    // A missing tag gives an empty string; values are decoded as Latin-1 and trimmed.
    if (dataset.findAndGetOFString(tag, value).bad()) return {};
    return QString::fromLatin1(value.c_str()).trimmed();
}

// The counts only explain, in surveyFiles, why no slice survived.
struct Survey {
    QList<Slice> slices;
    int unreadable = 0;
    int nonImage = 0;
    int colour = 0;
    int cine = 0;
    QString damage;  // the first file whose pixel data cannot hold what its header claims
};

// Frame positions of a multi-frame object without per-frame ones (RT Dose):
// the Grid Frame Offset Vector places each frame along the slice normal,
// relative to the Image Position when it begins with 0, else as coordinates
// along the normal.
bool gridFramePositions(DcmItem &dataset, int frames, std::vector<Vec3> &out)
{
    double origin[3];
    double orientation[6];
    if (!readReals(&dataset, DCM_ImagePositionPatient, origin, 3)
        || !readReals(&dataset, DCM_ImageOrientationPatient, orientation, 6))
        return false;
    DcmElement *element = nullptr;
    if (dataset.findAndGetElement(DCM_GridFrameOffsetVector, element).bad() || !element
        || element->getVM() < unsigned(frames))
        return false;
    Vec3 normal =
        cross({orientation[0], orientation[1], orientation[2]}, {orientation[3], orientation[4], orientation[5]});
    const double length = std::sqrt(dot(normal, normal));
    // A degenerate orientation (parallel row and column vectors) gives no normal.
    if (length < 1e-6) return false;
    for (double &v : normal) v /= length;
    const Vec3 o{origin[0], origin[1], origin[2]};
    std::vector<double> offsets(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f)
        if (dataset.findAndGetFloat64(DCM_GridFrameOffsetVector, offsets[std::size_t(f)], unsigned(f)).bad())
            return false;
    // Example with an axial origin at z 10: offsets 0, 2.5, 5 give z 10, 12.5, 15. Offsets 20,
    // 22.5 cancel the origin's own z and give z 20, 22.5.
    const double shift = offsets.front() == 0.0 ? 0.0 : -dot(o, normal);
    out.resize(std::size_t(frames));
    for (std::size_t f = 0; f < out.size(); ++f)
        for (std::size_t a = 0; a < 3; ++a) out[f][a] = o[a] + (offsets[f] + shift) * normal[a];
    return true;
}

// One frame's slice record: the file's values, overridden by the frame's
// functional groups where an enhanced object has them.
Slice frameSlice(DcmItem &ds, const Slice &base, int frame, bool multiFrame, const Vec3 *gridPosition)
{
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
    // For enhanced objects, Spacing Between Slices in the frame's Pixel Measures overrides the
    // file-level value.
    if (multiFrame) {
        double thickness = 0.0;
        if (readReals(functionalGroup(ds, frame, DCM_PixelMeasuresSequence), DCM_SpacingBetweenSlices,
                      &thickness, 1)
            && thickness > 0.0)
            s.headerSliceSpacing = thickness;
    }
    s.hasOrientation = readFrameReals(ds, frame, multiFrame, DCM_PlaneOrientationSequence,
                                      DCM_ImageOrientationPatient, s.orientation.data(), 6);
    // A classic multi-frame file has one position for all its frames, which
    // places none of them; a grid of frame offsets (RT Dose) places each.
    if (gridPosition) {
        s.hasPosition = true;
        s.position = *gridPosition;
    } else if (multiFrame)
        s.hasPosition = readReals(functionalGroup(ds, frame, DCM_PlanePositionSequence),
                                  DCM_ImagePositionPatient, s.position.data(), 3);
    else
        s.hasPosition = readReals(&ds, DCM_ImagePositionPatient, s.position.data(), 3);
    double rescale[2];
    // A zero slope is ignored, so the slope stays 1.
    if (readFrameReals(ds, frame, multiFrame, DCM_PixelValueTransformationSequence, DCM_RescaleSlope,
                       &rescale[0], 1)
        && rescale[0] != 0.0)
        s.slope = rescale[0];
    if (readFrameReals(ds, frame, multiFrame, DCM_PixelValueTransformationSequence, DCM_RescaleIntercept,
                       &rescale[1], 1))
        s.intercept = rescale[1];
    // A frame's VOI window is read only when the file has no top-level window.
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
    return s;
}

void surveyFile(const QString &path, int fileIndex, Survey &survey)
{
    DcmFileFormat file;
    // Checked before loading, so a file that fails it is counted unreadable without being parsed.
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
    // Anything with more than one sample, or not MONOCHROME1/2, is counted as colour and skipped.
    if (samples != 1 || !photometric.startsWith(QLatin1String("MONOCHROME"))) {
        ++survey.colour;
        return;
    }
    Sint32 frames = 1;
    ds.findAndGetSint32(DCM_NumberOfFrames, frames);
    // A missing, zero or negative frame count is treated as one frame.
    frames = std::max<Sint32>(frames, 1);
    const bool multiFrame = frames > 1;
    // A multi-frame object with frame timing is a cine loop and contributes no slices.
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
    // A header may claim any number and size of frames: they are checked
    // against the pixel data really in the file before a record is made of
    // each frame, or any voxel is allocated for them.
    if (ds.tagExists(DCM_PixelData)) {
        const PixelGeometry geometry = pixelGeometry(&ds);
        QString problem = frameSizeProblem(geometry);
        if (problem.isEmpty())
            problem = pixelDataShortfall(geometry, storedPixels(&ds, QFileInfo(path).size()), ds.getOriginalXfer(),
                                         frames);
        if (!problem.isEmpty()) {
            // Only the first damaged file is reported; it contributes no slices either way.
            if (survey.damage.isEmpty()) survey.damage = QStringLiteral("%1: %2").arg(path, problem);
            return;
        }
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
    // Spacing Between Slices wins over Slice Thickness; both must be positive.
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

    std::vector<Vec3> gridPositions;
    // Grid offsets are used only for multi-frame files without per-frame groups; a false result
    // leaves those frames unpositioned.
    const bool onGrid = multiFrame && !ds.tagExists(DCM_PerFrameFunctionalGroupsSequence)
        && gridFramePositions(ds, frames, gridPositions);

    for (int frame = 0; frame < frames; ++frame)
        survey.slices << frameSlice(ds, base, frame, multiFrame,
                                    onGrid ? &gridPositions[std::size_t(frame)] : nullptr);
}

// Slices fall into one group only when their keys match exactly.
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

// Picks the permutation whose source axes line up best with the patient axes. Example: a sagittal
// frame (rows along y, columns along -z) has normal -x, so columns go to y, rows to z and slices
// to x, with rows and slices flipped.
std::array<AxisMap, 3> axisMaps(const std::array<Vec3, 3> &axes)
{
    static const std::array<std::array<int, 3>, 6> permutations{
        {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}}};
    int best = 0;
    double bestScore = -1.0;
    for (int p = 0; p < 6; ++p) {
        double score = 0.0;
        for (int s = 0; s < 3; ++s) score += std::abs(axes[std::size_t(s)][std::size_t(permutations[p][s])]);
        // The epsilon keeps the earliest permutation on ties.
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

// Voxel offset of each source axis's first element, and the signed offset between neighbours along
// it.
struct Placement {
    std::array<std::int64_t, 3> start{};  // per source axis
    std::array<std::int64_t, 3> step{};
};

template <typename T>
bool storeSlice(const void *data, const Slice &s, std::int64_t sliceOffset, const Placement &p, int columns,
                int rows, VoxelGrid &grid)
{
    const T *src = static_cast<const T *>(data);
    // When DicomImage has applied the modality transform, values are stored as decoded.
    const double slope = byDicomImage(s) ? 1.0 : s.slope;
    const double intercept = byDicomImage(s) ? 0.0 : s.intercept;
    const bool toInt16 = grid.kind == VoxelKind::Int16;
    for (int row = 0; row < rows; ++row) {
        // Slice and row offsets are combined once per row; columns then advance by step[0].
        const std::int64_t rowOffset = sliceOffset + p.start[0] + p.start[1] + row * p.step[1];
        const T *line = src + std::size_t(row) * std::size_t(columns);
        for (int column = 0; column < columns; ++column) {
            const std::size_t dest = std::size_t(rowOffset + column * p.step[0]);
            const double value = double(line[column]) * slope + intercept;
            if (toInt16) {
                // Returning here leaves the grid partly filled; the caller refills it as Float.
                if (value < -32768.0 || value > 32767.0) return false;
                grid.int16Voxels[dest] = std::int16_t(std::lround(value));
            } else {
                grid.floatVoxels[dest] = float(value);
            }
        }
    }
    return true;
}

// A stop once seen stays seen: the workers still running skip what is left.
class StopLatch {
public:
    explicit StopLatch(const StopToken &token) : m_token(token) {}
    bool operator()()
    {
        if (m_seen.load()) return true;
        if (!m_token.stopRequested()) return false;
        m_seen = true;
        return true;
    }
    bool seen() const { return m_seen.load(); }

private:
    // Holds a reference, so the token must outlive the latch.
    const StopToken &m_token;
    std::atomic<bool> m_seen{false};
};

// Headers of every file, in parallel, merged in the order of the files.
Survey surveyFiles(const QStringList &filePaths, const StopToken &stop)
{
    // One Survey per file lets workers write without locks; merging in file order makes slice
    // order and the reported damage independent of thread timing.
    std::vector<Survey> surveys(std::size_t(filePaths.size()));
    std::vector<int> items(surveys.size());
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = int(i);
    StopLatch stopping(stop);
    QtConcurrent::blockingMap(items, [&](int i) {
        if (!stopping()) surveyFile(filePaths[i], i, surveys[std::size_t(i)]);
    });
    // A stop is checked only after every worker has returned.
    if (stopping.seen()) throw VolumeBuildStopped();
    Survey all;
    for (const Survey &s : surveys) {
        all.slices << s.slices;
        all.unreadable += s.unreadable;
        all.nonImage += s.nonImage;
        all.colour += s.colour;
        all.cine += s.cine;
        if (all.damage.isEmpty()) all.damage = s.damage;
    }
    // When no slice survives, the message follows this order: damage, cine, colour, no image, then
    // unreadable.
    if (all.slices.isEmpty()) {
        if (!all.damage.isEmpty()) throw VolumeError(all.damage);
        if (all.cine) throw VolumeError(QStringLiteral("A cine loop is not a volume"));
        if (all.colour) throw VolumeError(QStringLiteral("Colour images cannot form a volume"));
        if (all.nonImage) throw VolumeError(QStringLiteral("The files hold no image"));
        throw VolumeError(QStringLiteral("No readable DICOM file among %1 file(s)").arg(filePaths.size()));
    }
    return all;
}

// The largest group of slices that share size, orientation and frame of reference.
QList<Slice> largestGroup(const QList<Slice> &all)
{
    QHash<QString, int> groupSizes;
    // First-seen order of keys; since only a strictly larger group replaces bestKey, ties go to
    // the group seen first.
    QStringList order;
    for (const Slice &s : all) {
        const QString key = groupKey(s);
        if (!groupSizes.contains(key)) order << key;
        ++groupSizes[key];
    }
    QString bestKey = order.first();
    for (const QString &key : order)
        if (groupSizes[key] > groupSizes[bestKey]) bestKey = key;
    QList<Slice> slices;
    for (const Slice &s : all)
        if (groupKey(s) == bestKey) slices << s;
    // Example: ten slices split 6 and 4 keep the six; one slice left throws.
    if (slices.size() < 2)
        throw VolumeError(QStringLiteral("A volume needs at least two slices of the same size and orientation"));
    return slices;
}

struct SliceAxes {
    Vec3 rowDir{};
    Vec3 columnDir{};
    Vec3 normal{};
    double sliceSpacing = 1.0;
};

// Sorts the slices along their normal (by instance number where they have no
// positions) and finds the spacing between them.
SliceAxes orderSlices(QList<Slice> &slices)
{
    // The first slice's orientation stands for the group, whose key already requires matching
    // rounded orientations.
    const Slice &first = slices.first();
    SliceAxes axes;
    axes.rowDir = {first.orientation[0], first.orientation[1], first.orientation[2]};
    axes.columnDir = {first.orientation[3], first.orientation[4], first.orientation[5]};
    axes.normal = cross(axes.rowDir, axes.columnDir);
    const double normalLength = std::sqrt(dot(axes.normal, axes.normal));
    if (normalLength < 1e-6) throw VolumeError(QStringLiteral("The image orientation is not valid"));
    for (double &v : axes.normal) v /= normalLength;

    // Positions are used only if every slice has one; otherwise ordering falls back to instance
    // number, then file and frame order.
    const bool positioned = std::all_of(slices.begin(), slices.end(), [](const Slice &s) { return s.hasPosition; });
    double spacing = 0.0;
    if (positioned) {
        for (Slice &s : slices) s.along = dot(s.position, axes.normal);
        std::stable_sort(slices.begin(), slices.end(), [](const Slice &a, const Slice &b) { return a.along < b.along; });
        // The mean gap, not a per-pair check. Example: along values 0 to 10 over 5 slices give 2.5
        // mm.
        spacing = (slices.last().along - slices.first().along) / double(slices.size() - 1);
    } else {
        // Unpositioned projection images are refused rather than stacked by instance number.
        if (projectionModalities().contains(first.modality))
            throw VolumeError(QStringLiteral("%1 images without positions are not slices of a volume").arg(first.modality));
        std::stable_sort(slices.begin(), slices.end(), [](const Slice &a, const Slice &b) {
            if (a.instanceNumber != b.instanceNumber) return a.instanceNumber < b.instanceNumber;
            if (a.fileIndex != b.fileIndex) return a.fileIndex < b.fileIndex;
            return a.frame < b.frame;
        });
    }
    const Slice &lowest = slices.first();
    // Without a usable measured spacing (unpositioned, or all at one point), the lowest slice's
    // header spacing is used, else 1 mm.
    axes.sliceSpacing = spacing > 1e-6 ? spacing : lowest.headerSliceSpacing > 0.0 ? lowest.headerSliceSpacing : 1.0;
    return axes;
}

// The volume's size and spacing along the patient axes, and where the voxels
// of each source axis (columns, rows, slices) go.
struct GridLayout {
    std::array<int, 3> size{};
    std::array<double, 3> spacing{};
    Placement placement;
};

GridLayout layoutFor(const Slice &first, const SliceAxes &axes, int count)
{
    const std::array<AxisMap, 3> maps = axisMaps({axes.rowDir, axes.columnDir, axes.normal});
    // Source axis 0 is columns (along the row direction), 1 rows, 2 slices.
    const std::array<int, 3> sourceSize{first.columns, first.rows, count};
    const std::array<double, 3> sourceSpacing{first.columnSpacing, first.rowSpacing, axes.sliceSpacing};
    GridLayout layout;
    for (std::size_t s = 0; s < 3; ++s) {
        layout.size[std::size_t(maps[s].target)] = sourceSize[s];
        layout.spacing[std::size_t(maps[s].target)] = sourceSpacing[s];
    }
    // x varies fastest in memory, then y, then z.
    const std::array<std::int64_t, 3> stride{1, layout.size[0], std::int64_t(layout.size[0]) * layout.size[1]};
    for (std::size_t s = 0; s < 3; ++s) {
        const std::int64_t st = stride[std::size_t(maps[s].target)];
        // A flipped axis starts at its far end and steps backwards. Example: 256 columns flipped
        // onto x start at 255 with step -1.
        layout.placement.start[s] = maps[s].flipped ? (sourceSize[s] - 1) * st : 0;
        layout.placement.step[s] = maps[s].flipped ? -st : st;
    }
    return layout;
}

// Voxels and the brick ranges (two floats for 512 voxels).
std::size_t volumeBytes(const GridLayout &layout, std::size_t bytesPerVoxel)
{
    // The 2% on top of the voxels covers the brick ranges.
    const double voxels = double(layout.size[0]) * layout.size[1] * layout.size[2];
    return std::size_t(voxels * double(bytesPerVoxel) * 1.02);
}

// Decodes every slice into the grid, each file read once and the files in
// parallel. False when a value does not fit 16 bits (the grid is Int16);
// throws VolumeError when a file cannot be read or decoded.
bool fillGrid(const QStringList &filePaths, const QList<Slice> &slices, const GridLayout &layout, VoxelKind kind,
              VoxelGrid &grid, const StopToken &stop)
{
    const int columns = slices.first().columns;
    const int rows = slices.first().rows;
    // Slice indices grouped per file; std::map keeps the file list sorted.
    std::map<int, std::vector<int>> byFile;
    for (int k = 0; k < int(slices.size()); ++k) byFile[slices[k].fileIndex].push_back(k);
    std::vector<int> files;
    for (const auto &entry : byFile) files.push_back(entry.first);

    // Allocated before the workers start; each worker writes only its own slices' voxels.
    grid.allocate(layout.size[0], layout.size[1], layout.size[2], kind);
    std::atomic<bool> outOfRange{false};
    StopLatch stopping(stop);
    std::mutex errorMutex;
    QString error;
    QtConcurrent::blockingMap(files, [&](int fileIndex) {
        // Once an overflow or stop is seen, the remaining files are skipped.
        if (outOfRange.load() || stopping()) return;
        DcmFileFormat file;
        const QString &path = filePaths[fileIndex];
        // A full load this time, pixels included.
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
            // A multi-frame file is one task: its frames are asked one by one.
            if (k != ks.front() && stopping()) return;
            const Slice &s = slices[k];
            // Decodes just frame s.frame, so a multi-frame file is never decoded whole.
            DicomImage image(ds, ds->getOriginalXfer(), flags, static_cast<unsigned long>(s.frame), 1);
            const DiPixel *pixels = image.getStatus() == EIS_Normal ? image.getInterData() : nullptr;
            if (!pixels || pixels->getData() == nullptr
                || pixels->getCount() < std::size_t(columns) * std::size_t(rows)) {
                std::lock_guard<std::mutex> lock(errorMutex);
                error = QStringLiteral("Cannot decode the pixels of %1: %2")
                            .arg(path, QString::fromLatin1(DicomImage::getString(image.getStatus())));
                return;
            }
            const Placement &p = layout.placement;
            // The slice position comes from k, the index in sorted order, not from the frame
            // number.
            const std::int64_t offset = p.start[2] + std::int64_t(k) * p.step[2];
            const void *data = pixels->getData();
            bool ok = false;
            switch (pixels->getRepresentation()) {
            case EPR_Uint8: ok = storeSlice<Uint8>(data, s, offset, p, columns, rows, grid); break;
            case EPR_Sint8: ok = storeSlice<Sint8>(data, s, offset, p, columns, rows, grid); break;
            case EPR_Uint16: ok = storeSlice<Uint16>(data, s, offset, p, columns, rows, grid); break;
            case EPR_Sint16: ok = storeSlice<Sint16>(data, s, offset, p, columns, rows, grid); break;
            case EPR_Uint32: ok = storeSlice<Uint32>(data, s, offset, p, columns, rows, grid); break;
            case EPR_Sint32: ok = storeSlice<Sint32>(data, s, offset, p, columns, rows, grid); break;
            }
            if (!ok) {
                outOfRange = true;
                return;
            }
        }
    });
    // A stop takes precedence over a read error.
    if (stopping.seen()) throw VolumeBuildStopped();
    if (!error.isEmpty()) throw VolumeError(error);
    // False only for a 16-bit overflow; the caller then retries as Float.
    return !outOfRange.load();
}

// The middle slice's own window, else one that spans the volume's values.
void setDefaultWindow(MprVolume &volume, const QList<Slice> &slices)
{
    // The middle slice in sorted order.
    const Slice &middle = slices[slices.size() / 2];
    if (middle.hasWindow) {
        volume.windowCenter = middle.windowCenter;
        volume.windowWidth = middle.windowWidth;
    } else {
        // Example: values from -1000 to 3000 give centre 1000 and width 4000; a constant volume
        // gets width 1.
        volume.windowCenter = (double(volume.minValue) + double(volume.maxValue)) / 2.0;
        volume.windowWidth = std::max(1.0, double(volume.maxValue) - double(volume.minValue));
    }
}

}  // namespace

std::size_t volumeMemoryLimit()
{
    // Half of physical memory; 2 GiB when sysconf reports nothing usable.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::size_t(2) << 30;
    return std::size_t(pages) * std::size_t(pageSize) / 2;
}

std::shared_ptr<MprVolume> loadMprVolume(const QStringList &filePaths, std::size_t memoryLimit, const StopToken &stop)
{
    ensureDcmtkReady();
    if (filePaths.isEmpty()) throw VolumeError(QStringLiteral("No files given"));
    // A limit of 0 means the default from volumeMemoryLimit.
    if (memoryLimit == 0) memoryLimit = volumeMemoryLimit();

    // Survey, grouping, ordering and layout all run before any voxel is allocated.
    QList<Slice> slices = largestGroup(surveyFiles(filePaths, stop).slices);
    const SliceAxes axes = orderSlices(slices);
    const GridLayout layout = layoutFor(slices.first(), axes, int(slices.size()));
    // Any slice with a fractional rescale and no lookup table makes the whole grid Float.
    const bool floatNeeded = std::any_of(slices.begin(), slices.end(), [](const Slice &s) {
        return !s.modalityLut && (!integral(s.slope) || !integral(s.intercept));
    });

    // The volume's share of the memory of all volumes is taken before its
    // voxels are allocated, and given back when the last holder lets it go.
    auto memory = std::make_shared<VolumeMemory>(
        volumeBytes(layout, floatNeeded ? sizeof(float) : sizeof(std::int16_t)), memoryLimit);
    // The deleter holds the memory reservation, so it lasts as long as any holder of the volume.
    std::shared_ptr<MprVolume> volume(new MprVolume(), [memory](MprVolume *v) { delete v; });
    VoxelGrid &grid = volume->grid;
    grid.spacingX = layout.spacing[0];
    grid.spacingY = layout.spacing[1];
    grid.spacingZ = layout.spacing[2];
    if (!fillGrid(filePaths, slices, layout, floatNeeded ? VoxelKind::Float : VoxelKind::Int16, grid, stop)) {
        // Values beyond 16 bits: the volume is kept as floats instead.
        grid.allocate(0, 0, 0, VoxelKind::Float);
        memory->resize(volumeBytes(layout, sizeof(float)));
        fillGrid(filePaths, slices, layout, VoxelKind::Float, grid, stop);
    }

    // The first slice decides whether grey values are shown inverted.
    volume->invertGrey = slices.first().monochrome1;
    // setDefaultWindow reads minValue and maxValue, so it runs after finish.
    volume->finish();
    setDefaultWindow(*volume, slices);
    return volume;
}

}  // namespace dcmtk_plugin
