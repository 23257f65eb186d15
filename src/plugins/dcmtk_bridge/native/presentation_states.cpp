/*
 * Builds a Grayscale Softcopy Presentation State that draws a caller's annotations over one image,
 * and reads such files back into annotation JSON. createGsps checks the JSON with readAnnotations,
 * copies the patient and study values from the image and references it. It then writes each
 * annotation as standard graphic and text objects and stores the whole JSON array in a private
 * element. parseGsps reads only the head of a file to decide whether it is a presentation state,
 * then loads it in full. It returns the file's references with the annotations, taken from the
 * private copy when privateJson finds one and otherwise rebuilt from the standard objects by
 * standardItems.
 */
#include "plugins/dcmtk_bridge/native/presentation_states.h"
#include "plugins/dcmtk_bridge/native/nesting_guard.h"

#include "models/annotation_tools.h"
#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmiod/cielabutil.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace dcmtk_plugin {

namespace {

// The program's own copy of the annotations JSON, kept beside the standard
// objects so that reading it back loses nothing the standard cannot hold
// (tool, font size, the exact points of every shape).
constexpr Uint16 privateGroup = 0x0071;
// Written as the private creator at element 0x0010 of privateGroup; privateJson finds the block by
// comparing creator values against this text.
constexpr const char *privateCreator = "VELMORA ANNOTATIONS";
// With the creator at element 0x10, the JSON sits at element 0x1001. If a creator were found at
// 0x12 instead, the JSON would be read from 0x1201.
constexpr Uint16 privateJsonElement = 0x01;  // within the creator's block
// The only graphic layer the writer declares; the annotation group names it as its layer.
constexpr const char *layerName = "VELMORA";

// Any of these four classes counts as a presentation state when reading, even though the writer
// only makes the grayscale one.
const char *const presentationStateClasses[] = {
    UID_GrayscaleSoftcopyPresentationStateStorage, UID_ColorSoftcopyPresentationStateStorage,
    UID_PseudoColorSoftcopyPresentationStateStorage, UID_BlendingSoftcopyPresentationStateStorage};

[[noreturn]] void badInput(const QString &message) { throw PluginError(QStringLiteral("bad-args"), message); }

struct Annotation {
    AnnotationTool tool = AnnotationTool::freehand;
    // These defaults apply when an item leaves out color, strokeWidth or fontSize.
    quint32 argb = 0xFFFFEB3B;
    double strokeWidth = 2;
    double fontSize = 16;
    QList<QPointF> points;
    QString text;
};

bool isWhole(const QJsonValue &v)
{
    // JSON numbers all arrive as doubles. This accepts 3 or 3.0 and refuses 2.5, NaN and
    // infinities.
    return v.isDouble() && std::isfinite(v.toDouble()) && v.toDouble() == std::floor(v.toDouble());
}

bool isFiniteNumber(const QJsonValue &v) { return v.isDouble() && std::isfinite(v.toDouble()); }

std::optional<quint32> colourOf(QString text)
{
    if (text.startsWith(QLatin1Char('#'))) text.remove(0, 1);
    // The leading '#' is optional, and any length other than 6 or 8 digits is refused. Six digits
    // are taken as opaque: "#00FF00" becomes "FF00FF00", which is 0xFF00FF00.
    if (text.size() == 6) text.prepend(QStringLiteral("FF"));
    if (text.size() != 8) return std::nullopt;
    bool ok = false;
    const quint32 value = text.toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    return value;
}

// Reads and checks the annotations JSON; the message names the item and the
// key that is wrong.
QList<Annotation> readAnnotations(const QString &json, QJsonArray &items)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        badInput(QStringLiteral("annotationsJson is not valid JSON: ") + error.errorString());
    if (!doc.isArray()) badInput(QStringLiteral("annotationsJson must be a JSON array"));
    // The parsed array is handed back so that createGsps can store it unchanged as the private
    // copy.
    items = doc.array();
    QList<Annotation> out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString where = QStringLiteral("annotation %1: ").arg(i);
        if (!items.at(i).isObject()) badInput(where + QStringLiteral("not a JSON object"));
        const QJsonObject o = items.at(i).toObject();
        Annotation a;
        const QJsonValue tool = o.value(QStringLiteral("tool"));
        // The range is checked before toInt, so a fraction or an out-of-range value never becomes
        // an AnnotationTool.
        if (!isWhole(tool) || tool.toDouble() < 0 || tool.toDouble() >= annotationToolCount)
            badInput(where + QStringLiteral("tool must be a whole number from 0 to %1").arg(annotationToolCount - 1));
        a.tool = AnnotationTool(tool.toInt());
        if (o.contains(QStringLiteral("color"))) {
            const QJsonValue c = o.value(QStringLiteral("color"));
            const std::optional<quint32> argb = c.isString() ? colourOf(c.toString()) : std::nullopt;
            if (!argb) badInput(where + QStringLiteral("color must be \"#\" and 8 hexadecimal digits"));
            a.argb = *argb;
        }
        // Both keys are optional and share one check: each must be a finite number of 0 or more,
        // or the item is refused with bad-args.
        for (const auto &[key, target] : {std::pair{"strokeWidth", &a.strokeWidth}, std::pair{"fontSize", &a.fontSize}}) {
            if (!o.contains(QLatin1String(key))) continue;
            const QJsonValue v = o.value(QLatin1String(key));
            if (!isFiniteNumber(v) || v.toDouble() < 0)
                badInput(where + QLatin1String(key) + QStringLiteral(" must be a number of 0 or more"));
            *target = v.toDouble();
        }
        // points is required for every tool, though an empty list passes. A missing key gives an
        // undefined value and fails the isArray test.
        const QJsonValue points = o.value(QStringLiteral("points"));
        if (!points.isArray()) badInput(where + QStringLiteral("points must be a list of [x, y] numbers"));
        for (const QJsonValue p : points.toArray()) {
            const QJsonArray xy = p.toArray();
            // p.toArray() on a non-array yields an empty array, and the isArray test refuses such
            // an entry anyway.
            if (!p.isArray() || xy.size() != 2 || !isFiniteNumber(xy.at(0)) || !isFiniteNumber(xy.at(1)))
                badInput(where + QStringLiteral("points must be a list of [x, y] numbers"));
            a.points << QPointF(xy.at(0).toDouble(), xy.at(1).toDouble());
        }
        if (o.contains(QStringLiteral("text"))) {
            if (!o.value(QStringLiteral("text")).isString()) badInput(where + QStringLiteral("text must be a text"));
            a.text = o.value(QStringLiteral("text")).toString();
        }
        // A text item needs an anchor because its text part is placed at its first point.
        if (a.tool == AnnotationTool::text && a.points.isEmpty()) badInput(where + QStringLiteral("a text needs its anchor point"));
        out << a;
    }
    return out;
}

// DICOM's CIELab triplet (each 0 to 65535) of an sRGB colour.
void putLab(DcmItem *item, const DcmTagKey &key, quint32 argb)
{
    double l = 0, a = 0, b = 0;
    // The alpha byte is dropped. Each colour channel is scaled to 0..1 before the conversion, and
    // the result is rounded to whole 16-bit values.
    IODCIELabUtil::rgb2DicomLab(l, a, b, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                                (argb & 0xFF) / 255.0);
    const Uint16 lab[3] = {Uint16(std::lround(l)), Uint16(std::lround(a)), Uint16(std::lround(b))};
    item->putAndInsertUint16Array(key, lab, 3);
}

std::optional<quint32> rgbOfLab(DcmItem *item, const DcmTagKey &key)
{
    const Uint16 *lab = nullptr;
    unsigned long count = 0;
    if (!item || item->findAndGetUint16Array(key, lab, &count).bad() || !lab || count < 3) return std::nullopt;
    double r = 0, g = 0, b = 0;
    IODCIELabUtil::dicomLab2RGB(r, g, b, lab[0], lab[1], lab[2]);
    // Each channel is rounded and clamped to 0..255, and the alpha is always opaque. A null item
    // or a missing or short triplet gives nullopt.
    auto byte = [](double v) { return quint32(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
    return 0xFF000000u | (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

void putShadowOff(DcmItem *style)
{
    // The full set of shadow attributes is written alongside the OFF style: zero offsets, black
    // and zero opacity.
    style->putAndInsertString(DCM_ShadowStyle, "OFF");
    style->putAndInsertFloat32(DCM_ShadowOffsetX, 0);
    style->putAndInsertFloat32(DCM_ShadowOffsetY, 0);
    putLab(style, DCM_ShadowColorCIELabValue, 0xFF000000);
    style->putAndInsertFloat32(DCM_ShadowOpacity, 0);
}

struct Placement {
    bool display = false;  // DISPLAY units (fractions of the shown box) for video frames
};

void addGraphic(DcmItem *annotation, const Annotation &a, const char *type, const QList<QPointF> &points,
                const Placement &place)
{
    // The point count is a 16-bit value; a longer stroke lives in the private copy only.
    if (points.size() > 0xFFFF) return;
    DcmItem *g = nullptr;
    // Item number -2 appends a new item, so each call adds a graphic object of its own instead of
    // overwriting the last one.
    if (annotation->findOrCreateSequenceItem(DCM_GraphicObjectSequence, g, -2).bad() || !g) return;
    g->putAndInsertString(DCM_GraphicAnnotationUnits, place.display ? "DISPLAY" : "PIXEL");
    g->putAndInsertUint16(DCM_GraphicDimensions, 2);
    g->putAndInsertUint16(DCM_NumberOfGraphicPoints, Uint16(points.size()));
    std::vector<Float32> data;
    for (const QPointF &p : points) {
        data.push_back(Float32(p.x()));
        data.push_back(Float32(p.y()));
    }
    g->putAndInsertFloat32Array(DCM_GraphicData, data.data(), static_cast<unsigned long>(data.size()));
    g->putAndInsertString(DCM_GraphicType, type);
    g->putAndInsertString(DCM_GraphicFilled, "N");
    DcmItem *style = nullptr;
    if (g->findOrCreateSequenceItem(DCM_LineStyleSequence, style, 0).good() && style) {
        putLab(style, DCM_PatternOnColorCIELabValue, a.argb);
        // The opacity comes from the alpha byte: 0x80 gives 128/255, about 0.50.
        style->putAndInsertFloat32(DCM_PatternOnOpacity, Float32(((a.argb >> 24) & 0xFF) / 255.0));
        // The thickness is held at 0.1 or more, so a stroke width of 0 is still written as a thin
        // line.
        style->putAndInsertFloat32(DCM_LineThickness, Float32(std::max(a.strokeWidth, 0.1)));
        style->putAndInsertString(DCM_LineDashingStyle, "SOLID");
        putShadowOff(style);
    }
}

void addText(DcmItem *annotation, const Annotation &a, const QPointF &tl, const Placement &place)
{
    if (a.text.isEmpty()) return;  // the standard needs a value; the private copy keeps the item
    DcmItem *t = nullptr;
    if (annotation->findOrCreateSequenceItem(DCM_TextObjectSequence, t, -2).bad() || !t) return;
    // The viewer anchors a text's top-left corner; the box's other corner is a
    // guess at the text's extent (in display units: a fifth of the width).
    const QPointF br = place.display
                           ? QPointF(std::min(1.0, tl.x() + 0.2), std::min(1.0, tl.y() + 0.05))
                           : QPointF(tl.x() + 0.6 * a.fontSize * a.text.size(), tl.y() + 1.2 * a.fontSize);
    t->putAndInsertString(DCM_BoundingBoxAnnotationUnits, place.display ? "DISPLAY" : "PIXEL");
    t->putAndInsertString(DCM_UnformattedTextValue, a.text.toUtf8().constData());
    const Float32 tlhc[2] = {Float32(tl.x()), Float32(tl.y())};
    const Float32 brhc[2] = {Float32(br.x()), Float32(br.y())};
    t->putAndInsertFloat32Array(DCM_BoundingBoxTopLeftHandCorner, tlhc, 2);
    t->putAndInsertFloat32Array(DCM_BoundingBoxBottomRightHandCorner, brhc, 2);
    t->putAndInsertString(DCM_BoundingBoxTextHorizontalJustification, "LEFT");
    DcmItem *style = nullptr;
    if (t->findOrCreateSequenceItem(DCM_TextStyleSequence, style, 0).good() && style) {
        style->putAndInsertString(DCM_FontName, "Arial");
        style->putAndInsertString(DCM_FontNameType, "ISO_32000");
        style->putAndInsertString(DCM_CSSFontName, "sans-serif");
        putLab(style, DCM_TextColorCIELabValue, a.argb);
        style->putAndInsertString(DCM_HorizontalAlignment, "LEFT");
        style->putAndInsertString(DCM_VerticalAlignment, "TOP");
        putShadowOff(style);
        style->putAndInsertString(DCM_Underlined, "N");
        style->putAndInsertString(DCM_Bold, "N");
        style->putAndInsertString(DCM_Italic, "N");
    }
}

// The standard objects of one annotation, as other viewers draw them: one
// object for each of its tool's parts.
void addStandardObjects(DcmItem *annotation, const Annotation &a, const Placement &place)
{
    // annotationToolParts is given the stroke width and the unit choice. Each part kind it returns
    // maps to one DICOM graphic type or to a text object.
    const ToolPartStyle style{a.strokeWidth, place.display};
    for (const ToolPart &part : annotationToolParts(a.tool, a.points, style)) {
        switch (part.kind) {
        case ToolPart::Kind::polyline:
            addGraphic(annotation, a, "POLYLINE", part.points, place);
            break;
        case ToolPart::Kind::ellipse:
            addGraphic(annotation, a, "ELLIPSE", part.points, place);
            break;
        case ToolPart::Kind::circle:
            addGraphic(annotation, a, "CIRCLE", part.points, place);
            break;
        case ToolPart::Kind::text:
            // A text part is placed at its first point.
            addText(annotation, a, part.points.first(), place);
            break;
        }
    }
}

OFString stringOf(DcmItem *item, const DcmTagKey &key)
{
    OFString value;
    // Every value of a multi-valued element comes back as one backslash-joined string. A null item
    // or a missing element gives an empty string.
    if (item) item->findAndGetOFStringArray(key, value);
    return value;
}

void copyOrEmpty(DcmItem *from, DcmItem *to, const DcmTagKey &key)
{
    // An element missing from the image is written present and empty here.
    to->putAndInsertString(key, stringOf(from, key).c_str());
}

// Sequences too, as the image holds them.
void copyIfPresent(DcmItem *from, DcmItem *to, const DcmTagKey &key)
{
    DcmElement *element = nullptr;
    if (from->findAndGetElement(key, element).bad() || !element) return;
    // The clone replaces any element already at that tag in the target.
    to->insert(static_cast<DcmElement *>(element->clone()), true);
}

// Patient and study values of the image that a presentation state shares. An
// archive may take a study's description from whichever of its objects it
// stored first, so ours must not be the one that lacks them. Type 2: always
// written, empty when the image has none.
const DcmTagKey requiredStudyKeys[] = {
    DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
    DCM_StudyDate, DCM_StudyTime, DCM_ReferringPhysicianName, DCM_StudyID, DCM_AccessionNumber};

// The rest of those modules: copied only when the image has them, whole
// modules so that their conditions hold as they hold in the image.
const DcmTagKey optionalStudyKeys[] = {
    // patient
    DCM_IssuerOfPatientID, DCM_IssuerOfPatientIDQualifiersSequence, DCM_TypeOfPatientID, DCM_PatientBirthTime,
    DCM_OtherPatientIDsSequence, DCM_OtherPatientNames, DCM_EthnicGroup, DCM_PatientComments,
    DCM_PatientSpeciesDescription, DCM_PatientSpeciesCodeSequence, DCM_PatientBreedDescription,
    DCM_PatientBreedCodeSequence, DCM_BreedRegistrationSequence, DCM_StrainDescription, DCM_ResponsiblePerson,
    DCM_ResponsiblePersonRole, DCM_ResponsibleOrganization, DCM_PatientIdentityRemoved, DCM_DeidentificationMethod,
    DCM_DeidentificationMethodCodeSequence, DCM_QualityControlSubject,
    // clinical trial subject
    DCM_ClinicalTrialSponsorName, DCM_ClinicalTrialProtocolID, DCM_ClinicalTrialProtocolName,
    DCM_ClinicalTrialSiteID, DCM_ClinicalTrialSiteName, DCM_ClinicalTrialSubjectID, DCM_ClinicalTrialSubjectReadingID,
    // study
    DCM_StudyDescription, DCM_IssuerOfAccessionNumberSequence, DCM_ReferringPhysicianIdentificationSequence,
    DCM_ConsultingPhysicianName, DCM_ConsultingPhysicianIdentificationSequence, DCM_PhysiciansOfRecord,
    DCM_PhysiciansOfRecordIdentificationSequence, DCM_NameOfPhysiciansReadingStudy,
    DCM_PhysiciansReadingStudyIdentificationSequence, DCM_RequestingServiceCodeSequence, DCM_ReferencedStudySequence,
    DCM_ProcedureCodeSequence, DCM_ReasonForPerformedProcedureCodeSequence,
    // patient study
    DCM_AdmittingDiagnosesDescription, DCM_AdmittingDiagnosesCodeSequence, DCM_PatientAge, DCM_PatientSize,
    DCM_PatientWeight, DCM_Occupation, DCM_AdditionalPatientHistory, DCM_PatientSexNeutered, DCM_SmokingStatus,
    DCM_PregnancyStatus, DCM_LastMenstrualDate,
    // clinical trial study
    DCM_ClinicalTrialTimePointID, DCM_ClinicalTrialTimePointDescription, DCM_ConsentForClinicalTrialUseSequence};

bool isVideo(DcmFileFormat &file)
{
    // The transfer syntax is read from the meta header, so this needs the whole file format, not
    // just the data set.
    const QString xfer = QString::fromLatin1(stringOf(file.getMetaInfo(), DCM_TransferSyntaxUID).c_str());
    const OFString sopClass = stringOf(file.getDataset(), DCM_SOPClassUID);
    // MPEG-2, MPEG-4 and HEVC syntaxes are 1.2.840.10008.1.2.4.100 to .108.
    return xfer.startsWith(QLatin1String("1.2.840.10008.1.2.4.10")) ||
           sopClass == UID_VideoEndoscopicImageStorage || sopClass == UID_VideoMicroscopicImageStorage ||
           sopClass == UID_VideoPhotographicImageStorage;
}

// Finds the element of our private block, whatever block number it got.
DcmElement *privateJson(DcmItem *dataset)
{
    // Private creator elements occupy 0x10 to 0xFF. The first block whose creator matches and that
    // holds the data element wins.
    for (Uint16 e = 0x10; e <= 0xFF; ++e) {
        OFString creator;
        if (dataset->findAndGetOFString(DcmTagKey(privateGroup, e), creator).bad()) continue;
        if (creator != privateCreator) continue;
        DcmElement *element = nullptr;
        if (dataset->findAndGetElement(DcmTagKey(privateGroup, Uint16((e << 8) | privateJsonElement)), element).good())
            return element;
    }
    return nullptr;
}

}  // namespace

void createGsps(const QString &sourceDicomPath, const QString &annotationsJson, const QString &outputPath)
{
    QJsonArray items;
    // The JSON is checked first, so malformed input is reported before the source file is read.
    const QList<Annotation> annotations = readAnnotations(annotationsJson, items);
    std::unique_ptr<DcmFileFormat> source = loadDicom(sourceDicomPath);
    DcmDataset *image = source->getDataset();
    const OFString sopClass = stringOf(image, DCM_SOPClassUID);
    const OFString sopInstance = stringOf(image, DCM_SOPInstanceUID);
    const OFString seriesUid = stringOf(image, DCM_SeriesInstanceUID);
    const OFString studyUid = stringOf(image, DCM_StudyInstanceUID);
    // All four UIDs are needed for the references below; if any one is missing the image is
    // refused.
    if (sopClass.empty() || sopInstance.empty() || seriesUid.empty() || studyUid.empty())
        throw PluginError(QStringLiteral("bad-image"),
                          QStringLiteral("The source image lacks its SOP, series or study UID: ") + sourceDicomPath);
    Uint16 rows = 0, columns = 0;
    image->findAndGetUint16(DCM_Rows, rows);
    image->findAndGetUint16(DCM_Columns, columns);
    if (rows == 0 || columns == 0)
        throw PluginError(QStringLiteral("bad-image"), QStringLiteral("The source is not an image: ") + sourceDicomPath);
    // A video source puts every graphic and text object in DISPLAY units.
    const Placement place{isVideo(*source)};

    DcmFileFormat file;
    DcmDataset *ps = file.getDataset();
    ps->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    ps->putAndInsertString(DCM_SOPClassUID, UID_GrayscaleSoftcopyPresentationStateStorage);
    ps->putAndInsertString(DCM_SOPInstanceUID, newUid().toLatin1().constData());
    // Both lists copy from the image, so the state's patient and study modules match those of the
    // image it annotates.
    for (const DcmTagKey &key : requiredStudyKeys) copyOrEmpty(image, ps, key);
    for (const DcmTagKey &key : optionalStudyKeys) copyIfPresent(image, ps, key);
    // The study UID is the image's, so the state joins its study; the series and instance UIDs are
    // new.
    ps->putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
    ps->putAndInsertString(DCM_Modality, "PR");
    // Type 2C in the series: the image's laterality, empty when it has none.
    copyOrEmpty(image, ps, DCM_Laterality);
    ps->putAndInsertString(DCM_SeriesInstanceUID, newUid().toLatin1().constData());
    ps->putAndInsertString(DCM_SeriesNumber, "9901");
    ps->putAndInsertString(DCM_SeriesDescription, "Velmora annotations");
    ps->putAndInsertString(DCM_Manufacturer, "Velmora");
    ps->putAndInsertString(DCM_InstanceNumber, "1");
    ps->putAndInsertString(DCM_ContentLabel, ownContentLabel);
    ps->putAndInsertString(DCM_ContentDescription, "Annotations");
    const QDateTime now = QDateTime::currentDateTime();
    ps->putAndInsertString(DCM_PresentationCreationDate, now.toString(QStringLiteral("yyyyMMdd")).toLatin1().constData());
    ps->putAndInsertString(DCM_PresentationCreationTime, now.toString(QStringLiteral("HHmmss")).toLatin1().constData());
    // Type 2, so it is written empty.
    ps->putAndInsertString(DCM_ContentCreatorName, "");

    DcmItem *series = nullptr;
    // Exactly one series and one image are referenced, each as item 0 of its sequence.
    ps->findOrCreateSequenceItem(DCM_ReferencedSeriesSequence, series, 0);
    series->putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
    DcmItem *ref = nullptr;
    series->findOrCreateSequenceItem(DCM_ReferencedImageSequence, ref, 0);
    ref->putAndInsertString(DCM_ReferencedSOPClassUID, sopClass.c_str());
    ref->putAndInsertString(DCM_ReferencedSOPInstanceUID, sopInstance.c_str());

    DcmItem *area = nullptr;
    ps->findOrCreateSequenceItem(DCM_DisplayedAreaSelectionSequence, area, 0);
    // The corners are 1-based pixel positions: a 512 x 512 image gives 1\1 to 512\512, which is
    // the whole image.
    area->putAndInsertString(DCM_DisplayedAreaTopLeftHandCorner, "1\\1");
    area->putAndInsertString(DCM_DisplayedAreaBottomRightHandCorner,
                             QStringLiteral("%1\\%2").arg(columns).arg(rows).toLatin1().constData());
    area->putAndInsertString(DCM_PresentationSizeMode, "SCALE TO FIT");
    area->putAndInsertString(DCM_PresentationPixelAspectRatio, "1\\1");

    DcmItem *layer = nullptr;
    ps->findOrCreateSequenceItem(DCM_GraphicLayerSequence, layer, 0);
    layer->putAndInsertString(DCM_GraphicLayer, layerName);
    // Order 1, as the only layer.
    layer->putAndInsertString(DCM_GraphicLayerOrder, "1");
    layer->putAndInsertString(DCM_GraphicLayerDescription, "Annotations");

    // With no annotations, no Graphic Annotation Sequence is written, but the layer and the
    // private copy still are.
    if (!annotations.isEmpty()) {
        DcmItem *group = nullptr;
        ps->findOrCreateSequenceItem(DCM_GraphicAnnotationSequence, group, 0);
        group->putAndInsertString(DCM_GraphicLayer, layerName);
        for (const Annotation &a : annotations) addStandardObjects(group, a, place);
        // An annotation group needs at least one object; an item of only
        // unwritable shapes (a lone point) leaves it empty.
        if (!group->tagExists(DCM_GraphicObjectSequence) && !group->tagExists(DCM_TextObjectSequence))
            ps->findAndDeleteElement(DCM_GraphicAnnotationSequence);
    }

    // Image values as the modality meant them; MONOCHROME1 is shown inverted.
    const OFString photometric = stringOf(image, DCM_PhotometricInterpretation);
    ps->putAndInsertString(DCM_PresentationLUTShape, photometric == "MONOCHROME1" ? "INVERSE" : "IDENTITY");
    const OFString center = stringOf(image, DCM_WindowCenter), width = stringOf(image, DCM_WindowWidth);
    // A VOI window is carried over only for monochrome images, and only when both center and width
    // exist.
    if (!center.empty() && !width.empty() && photometric.compare(0, 10, "MONOCHROME") == 0) {
        DcmItem *voi = nullptr;
        ps->findOrCreateSequenceItem(DCM_SoftcopyVOILUTSequence, voi, 0);
        OFString c, w;
        // Value index 0 takes the first of several windows, so "40\400" gives "40".
        image->findAndGetOFString(DCM_WindowCenter, c, 0);
        image->findAndGetOFString(DCM_WindowWidth, w, 0);
        voi->putAndInsertString(DCM_WindowCenter, c.c_str());
        voi->putAndInsertString(DCM_WindowWidth, w.c_str());
    }

    // A creator at element 0x0010 reserves block 0x10, which is where the JSON element below is
    // placed.
    ps->putAndInsertString(DcmTag(privateGroup, 0x0010, EVR_LO), privateCreator);
    const QByteArray json = QJsonDocument(items).toJson(QJsonDocument::Compact);
    QByteArray padded = json;
    // DICOM values have even length, so an odd-length JSON gets one trailing space.
    if (padded.size() & 1) padded.append(' ');
    ps->putAndInsertUint8Array(DcmTag(privateGroup, Uint16(0x1000 | privateJsonElement), EVR_OB),
                               reinterpret_cast<const Uint8 *>(padded.constData()),
                               static_cast<unsigned long>(padded.size()));

    // Saved in explicit little endian.
    saveDicom(file, outputPath, EXS_LittleEndianExplicit);
}

namespace {

// Each point becomes a two-number array, the shape that readAnnotations accepts.
QJsonArray pointList(const QList<QPointF> &points)
{
    QJsonArray out;
    for (const QPointF &p : points) out.append(QJsonArray{p.x(), p.y()});
    return out;
}

// Eight lowercase hex digits with leading zeros: 0xFF00FF00 gives "#ff00ff00".
QString colourText(quint32 argb) { return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')); }

struct DisplayedArea {
    bool known = false;
    // known stays false until a valid Displayed Area Selection is read; until then toPixels leaves
    // DISPLAY points unscaled.
    double left = 0, top = 0, width = 1, height = 1;
};

// DISPLAY units are fractions of the displayed area; PIXEL units are kept.
QPointF toPixels(const QPointF &p, bool display, const DisplayedArea &area)
{
    if (!display || !area.known) return p;
    // For an area at 0,0 of 512 by 512, the display point (0.5, 0.25) becomes pixel (256, 128).
    return QPointF(area.left + p.x() * area.width, area.top + p.y() * area.height);
}

std::optional<quint32> layerColour(DcmDataset *ps, const OFString &layer)
{
    DcmSequenceOfItems *layers = nullptr;
    if (ps->findAndGetSequence(DCM_GraphicLayerSequence, layers).bad() || !layers) return std::nullopt;
    for (unsigned long i = 0; i < layers->card(); ++i) {
        DcmItem *item = layers->getItem(i);
        if (stringOf(item, DCM_GraphicLayer) != layer) continue;
        // A layer's CIELab colour takes precedence over its grey value.
        if (auto c = rgbOfLab(item, DCM_GraphicLayerRecommendedDisplayCIELabValue)) return c;
        Uint16 grey = 0;
        if (item->findAndGetUint16(DCM_GraphicLayerRecommendedDisplayGrayscaleValue, grey).good()) {
            // The grey value is 16-bit, and its top byte sets all three channels, so 65535 gives
            // 0xFFFFFFFF.
            const quint32 v = quint32(grey >> 8);
            return 0xFF000000u | (v << 16) | (v << 8) | v;
        }
    }
    return std::nullopt;
}

// Items of the shared key list from another program's standard objects.
QJsonArray standardItems(DcmDataset *ps)
{
    DisplayedArea area;
    DcmItem *selection = nullptr;
    if (ps->findAndGetSequenceItem(DCM_DisplayedAreaSelectionSequence, selection, 0).good() && selection) {
        Sint32 tl0 = 0, tl1 = 0, br0 = 0, br1 = 0;
        if (selection->findAndGetSint32(DCM_DisplayedAreaTopLeftHandCorner, tl0, 0).good() &&
            selection->findAndGetSint32(DCM_DisplayedAreaTopLeftHandCorner, tl1, 1).good() &&
            selection->findAndGetSint32(DCM_DisplayedAreaBottomRightHandCorner, br0, 0).good() &&
            selection->findAndGetSint32(DCM_DisplayedAreaBottomRightHandCorner, br1, 1).good() && br0 >= tl0 &&
            br1 >= tl1) {
            // The corners are 1-based and inclusive, so 1\1 to 512\512 gives left 0, top 0, width
            // 512 and height 512. Only the first selection item is read, and reversed corners
            // leave the area unknown.
            area = DisplayedArea{true, double(tl0 - 1), double(tl1 - 1), double(br0 - tl0 + 1), double(br1 - tl1 + 1)};
        }
    }
    QJsonArray out;
    DcmSequenceOfItems *groups = nullptr;
    if (ps->findAndGetSequence(DCM_GraphicAnnotationSequence, groups).bad() || !groups) return out;
    for (unsigned long gi = 0; gi < groups->card(); ++gi) {
        DcmItem *group = groups->getItem(gi);
        // The layer colour is the fallback for every object in the group that has no colour of its
        // own.
        const std::optional<quint32> groupColour = layerColour(ps, stringOf(group, DCM_GraphicLayer));
        DcmSequenceOfItems *graphics = nullptr;
        if (group->findAndGetSequence(DCM_GraphicObjectSequence, graphics).good() && graphics) {
            for (unsigned long i = 0; i < graphics->card(); ++i) {
                DcmItem *g = graphics->getItem(i);
                const bool display = stringOf(g, DCM_GraphicAnnotationUnits) == "DISPLAY";
                const Float32 *data = nullptr;
                unsigned long count = 0;
                // An object needs at least one x, y pair or it is skipped; an odd trailing value
                // is ignored by the loop below.
                if (g->findAndGetFloat32Array(DCM_GraphicData, data, &count).bad() || !data || count < 2) continue;
                QList<QPointF> points;
                for (unsigned long k = 0; k + 1 < count; k += 2)
                    points << toPixels(QPointF(data[k], data[k + 1]), display, area);
                const OFString type = stringOf(g, DCM_GraphicType);
                QJsonObject item;
                if (type == "POLYLINE" || type == "INTERPOLATED") {
                    // A polyline or interpolated curve with a single point is dropped.
                    if (points.size() < 2) continue;
                    item.insert(QStringLiteral("type"), QStringLiteral("POLYLINE"));
                    item.insert(QStringLiteral("points"), pointList(points));
                } else if (type == "CIRCLE" && points.size() >= 2) {
                    // The second point lies on the circle, so its distance from the centre is the
                    // radius. The item is written as the circle's bounding box, two corners.
                    const double r = std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y());
                    item.insert(QStringLiteral("type"), QStringLiteral("CIRCLE"));
                    item.insert(QStringLiteral("points"),
                                pointList({points[0] - QPointF(r, r), points[0] + QPointF(r, r)}));
                } else if (type == "ELLIPSE" && points.size() >= 4) {
                    // The box around the ellipse of the two axes, turned or not.
                    const QPointF c = (points[0] + points[1]) / 2;
                    const double a = std::hypot(points[1].x() - points[0].x(), points[1].y() - points[0].y()) / 2;
                    const double b = std::hypot(points[3].x() - points[2].x(), points[3].y() - points[2].y()) / 2;
                    const double t = std::atan2(points[1].y() - points[0].y(), points[1].x() - points[0].x());
                    // These are the half extents of the rotated ellipse's bounding box. With half
                    // axes 10 and 5 at angle 0 they are 10 and 5; at 90 degrees they are 5 and 10.
                    const double hw = std::sqrt(a * a * std::cos(t) * std::cos(t) + b * b * std::sin(t) * std::sin(t));
                    const double hh = std::sqrt(a * a * std::sin(t) * std::sin(t) + b * b * std::cos(t) * std::cos(t));
                    item.insert(QStringLiteral("type"), QStringLiteral("CIRCLE"));
                    item.insert(QStringLiteral("points"), pointList({c - QPointF(hw, hh), c + QPointF(hw, hh)}));
                } else if (type == "POINT") {
                    // A point is drawn as a small circle around it.
                    item.insert(QStringLiteral("type"), QStringLiteral("CIRCLE"));
                    // The box reaches 3 units out from the point on each side, in pixels once the
                    // area is known.
                    item.insert(QStringLiteral("points"),
                                pointList({points[0] - QPointF(3, 3), points[0] + QPointF(3, 3)}));
                } else {
                    // Any other type, and a circle or ellipse with too few points, is skipped.
                    continue;
                }
                DcmItem *style = nullptr;
                std::optional<quint32> colour = groupColour;
                if (g->findAndGetSequenceItem(DCM_LineStyleSequence, style, 0).good() && style) {
                    if (auto c = rgbOfLab(style, DCM_PatternOnColorCIELabValue)) {
                        Float32 opacity = 1;
                        if (style->findAndGetFloat32(DCM_PatternOnOpacity, opacity).good())
                            *c = (*c & 0x00FFFFFFu) | (quint32(std::clamp(std::lround(opacity * 255.0), 0L, 255L)) << 24);
                        colour = c;
                    }
                    Float32 thickness = 0;
                    // A thickness of zero or less leaves strokeWidth out.
                    if (style->findAndGetFloat32(DCM_LineThickness, thickness).good() && thickness > 0)
                        item.insert(QStringLiteral("strokeWidth"), double(thickness));
                }
                // When neither the object nor its layer has a colour, color is left out.
                if (colour) item.insert(QStringLiteral("color"), colourText(*colour));
                out.append(item);
            }
        }
        DcmSequenceOfItems *texts = nullptr;
        if (group->findAndGetSequence(DCM_TextObjectSequence, texts).good() && texts) {
            for (unsigned long i = 0; i < texts->card(); ++i) {
                DcmItem *t = texts->getItem(i);
                OFString value;
                t->findAndGetOFStringArray(DCM_UnformattedTextValue, value);
                const Float32 *xy = nullptr;
                unsigned long count = 0;
                bool display = false;
                // The bounding box corner is used when present, otherwise the anchor point; a text
                // with neither is skipped.
                if (t->findAndGetFloat32Array(DCM_BoundingBoxTopLeftHandCorner, xy, &count).good() && xy && count >= 2) {
                    display = stringOf(t, DCM_BoundingBoxAnnotationUnits) == "DISPLAY";
                } else if (t->findAndGetFloat32Array(DCM_AnchorPoint, xy, &count).good() && xy && count >= 2) {
                    display = stringOf(t, DCM_AnchorPointAnnotationUnits) == "DISPLAY";
                } else {
                    continue;
                }
                const QPointF anchor = toPixels(QPointF(xy[0], xy[1]), display, area);
                // fontSize is always 16, since no size is taken from the standard objects.
                QJsonObject item{{QStringLiteral("type"), QStringLiteral("TEXT")},
                                 {QStringLiteral("text"), QString::fromUtf8(value.c_str())},
                                 {QStringLiteral("anchor"), QJsonArray{anchor.x(), anchor.y()}},
                                 {QStringLiteral("fontSize"), 16}};
                DcmItem *style = nullptr;
                std::optional<quint32> colour = groupColour;
                if (t->findAndGetSequenceItem(DCM_TextStyleSequence, style, 0).good() && style)
                    if (auto c = rgbOfLab(style, DCM_TextColorCIELabValue)) colour = c;
                if (colour) item.insert(QStringLiteral("color"), colourText(*colour));
                out.append(item);
            }
        }
    }
    return out;
}

// Our own items as written, with what a reader of text items needs: the
// written shape keeps a text's position as its one point.
QJsonArray ownItems(DcmElement *element)
{
    Uint8 *bytes = nullptr;
    // An element that cannot be read as bytes gives an empty list.
    if (element->getUint8Array(bytes).bad() || !bytes) return {};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(element->getLength())));
    // A document that is not an array gives an empty list.
    QJsonArray items = doc.array();
    for (qsizetype i = 0; i < items.size(); ++i) {
        QJsonObject o = items.at(i).toObject();
        const QJsonArray points = o.value(QStringLiteral("points")).toArray();
        // Only text-tool items with at least one point gain type TEXT and an anchor; every other
        // item passes through as written.
        if (o.value(QStringLiteral("tool")).toInt(-1) == int(AnnotationTool::text) && !points.isEmpty()) {
            o.insert(QStringLiteral("type"), QStringLiteral("TEXT"));
            o.insert(QStringLiteral("anchor"), points.first());
            items[i] = o;
        }
    }
    return items;
}

// By the media class, else the dataset's class.
bool isPresentationState(DcmFileFormat &file)
{
    OFString sopClass = stringOf(file.getMetaInfo(), DCM_MediaStorageSOPClassUID);
    // The meta header's class is preferred, and the data set's class is used when the header has
    // none.
    if (sopClass.empty()) sopClass = stringOf(file.getDataset(), DCM_SOPClassUID);
    return std::any_of(std::begin(presentationStateClasses), std::end(presentationStateClasses),
                       [&](const char *uid) { return sopClass == uid; });
}

// The first referenced series and its first image; null where absent.
void firstReferenced(DcmDataset *ps, DcmItem *&series, DcmItem *&image)
{
    series = nullptr;
    image = nullptr;
    // Either pointer stays null when its sequence or item is missing, and stringOf then gives an
    // empty string for it.
    if (ps->findAndGetSequenceItem(DCM_ReferencedSeriesSequence, series, 0).good() && series)
        series->findAndGetSequenceItem(DCM_ReferencedImageSequence, image, 0);
}

}  // namespace

std::optional<QString> referencedImageOf(DcmFileFormat &file)
{
    if (!isPresentationState(file)) return std::nullopt;
    DcmItem *series = nullptr;
    DcmItem *image = nullptr;
    firstReferenced(file.getDataset(), series, image);
    // A presentation state with no reference gives an empty string, not nullopt; nullopt means
    // only that the file is not a presentation state.
    return QString::fromLatin1(stringOf(image, DCM_ReferencedSOPInstanceUID).c_str());
}

std::optional<QString> parseGsps(const QString &filePath)
{
    ensureDcmtkReady();
    const QFileInfo info(filePath);
    // A missing path is an error, but a file that is not a presentation state is not.
    if (!info.isFile()) throw PluginError(QStringLiteral("not-found"), QStringLiteral("File not found: ") + filePath);
    // The viewer asks this of every file in a folder: read only up to the SOP
    // Class UID before deciding.
    {
        DcmFileFormat head;
        nesting_guard::checkFile(filePath);
        // Reading stops at Study Date, and values longer than 256 bytes are not loaded, so a large
        // file is cheap to turn down.
        const OFCondition cond = head.loadFileUntilTag(QFile::encodeName(filePath).constData(), EXS_Unknown,
                                                       EGL_noChange, 256, ERM_autoDetect, DCM_StudyDate);
        // A file that cannot be read this far is answered with nullopt, not an error.
        if (cond.bad()) return std::nullopt;
        if (!isPresentationState(head)) return std::nullopt;
    }
    // The full load happens only after the class check has passed.
    std::unique_ptr<DcmFileFormat> file = loadDicom(filePath);
    DcmDataset *ps = file->getDataset();
    QJsonObject out;
    DcmItem *series = nullptr;
    DcmItem *image = nullptr;
    firstReferenced(ps, series, image);
    out.insert(QStringLiteral("referencedSOPInstanceUID"),
               QString::fromLatin1(stringOf(image, DCM_ReferencedSOPInstanceUID).c_str()));
    out.insert(QStringLiteral("referencedSeriesInstanceUID"),
               QString::fromLatin1(stringOf(series, DCM_SeriesInstanceUID).c_str()));
    out.insert(QStringLiteral("creationDate"), QString::fromLatin1(stringOf(ps, DCM_PresentationCreationDate).c_str()));
    out.insert(QStringLiteral("creationTime"), QString::fromLatin1(stringOf(ps, DCM_PresentationCreationTime).c_str()));
    out.insert(QStringLiteral("contentLabel"), QString::fromUtf8(stringOf(ps, DCM_ContentLabel).c_str()));
    DcmElement *own = privateJson(ps);
    // The private copy is preferred; standardItems is used only for files without one.
    out.insert(QStringLiteral("annotations"), own ? ownItems(own) : standardItems(ps));
    return QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact));
}

void registerPresentationStateOperations(PluginHost &host)
{
    host.add(QStringLiteral("createGsps"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        // Failures of the call's own input come back in the reply, as the
        // caller shows them; nothing is written then.
        try {
            createGsps(textArg(args, QStringLiteral("sourceDicomPath")), textArg(args, QStringLiteral("annotationsJson")),
                       textArg(args, QStringLiteral("outputPath")));
        } catch (const PluginError &e) {
            // Only a PluginError becomes a reply here; any other exception still reaches the
            // host's handler, which answers with an error code.
            return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("error"), e.message()}};
        }
        return QVariantMap{{QStringLiteral("success"), true}};
    });
    host.add(QStringLiteral("parseGsps"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        const std::optional<QString> json = parseGsps(textArg(args, QStringLiteral("filePath")));
        // A file that is not a presentation state is answered with a null value.
        return json ? QVariant(*json) : QVariant();
    });
}

}  // namespace dcmtk_plugin
