// createGsps and parseGsps: the round trip of every tool, the standard objects
// other viewers draw, DCMTK's own checker and reader, and bad input.

#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "support/dicom_fixtures.h"
#include "support/iod_check.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmpstat/dcmpstat.h>
#include <dcmtk/dcmpstat/dvpsgr.h>
#include <dcmtk/dcmpstat/dvpstat.h>
#include <dcmtk/dcmpstat/dvpstx.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace dcmtk_plugin;

namespace {

// One annotation as the viewer holds it after reading presentation-state items.
struct Drawn {
    // Tool number 0 to 9; the -1 default never reaches the output, because toDrawn sets a tool on
    // every entry it appends.
    int tool = -1;
    // Colour as viewerColour packs it: alpha in the high byte, then red, green and blue.
    quint32 argb = 0;
    double stroke = 0;
    double font = 0;
    QList<QPointF> points;
    QString text;
};

// Drops a leading '#', puts an opaque "FF" alpha in front of six hex digits, and takes eight
// digits as they stand; "#4caf50" gives 0xFF4CAF50, while "#80ff9800" keeps its 0x80 alpha.
quint32 viewerColour(const QJsonValue &v)
{
    QString t = v.toString();
    // A missing or non-string colour reads as an empty string here, so it gets the same fallback
    // as unparsable text.
    if (t.isEmpty()) return 0xFFFFEB3B;
    if (t.startsWith('#')) t.remove(0, 1);
    if (t.size() == 6) t.prepend("FF");
    bool ok = false;
    const quint32 value = t.toUInt(&ok, 16);
    // Text that is not hex, such as "zz" left from "#zz", fails toUInt and falls back to the
    // default rather than to zero.
    return ok ? value : 0xFFFFEB3B;
}

// The viewer's reading of presentation-state items, step by step as it is
// specified for the viewer, so the test sees what the user would see.
QList<Drawn> toDrawn(const QJsonArray &items)
{
    QList<Drawn> out;
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        const QString type = o.value("type").toString();
        Drawn d;
        d.argb = viewerColour(o.value("color"));
        d.stroke = o.contains("strokeWidth") ? o.value("strokeWidth").toDouble() : 2;
        const double font = o.contains("fontSize") ? o.value("fontSize").toDouble() : 16;
        if (type == "TEXT") {
            const QJsonArray anchor = o.value("anchor").toArray();
            // A text without a full x,y anchor is dropped rather than placed at the origin.
            if (anchor.size() < 2) continue;
            d.tool = 5;
            d.text = o.value("text").toString();
            d.font = font;
            d.points << QPointF(anchor[0].toDouble(), anchor[1].toDouble());
            out << d;
            continue;
        }
        // Any item whose type is not TEXT reads its coordinates from "points". The written items
        // have no type at all, so they always come here.
        for (const QJsonValue p : o.value("points").toArray())
            d.points << QPointF(p.toArray()[0].toDouble(), p.toArray()[1].toDouble());
        // Fewer than two points make no shape. This is how the written text, with its single
        // point, drops out of toDrawn(everyTool()).
        if (d.points.size() < 2) continue;
        const QJsonValue tool = o.value("tool");
        // An explicit tool counts only if it is a whole number from 0 to 9. Otherwise the tool is
        // guessed: a CIRCLE type gives 4, two points give 1, three give 7, a closed five-point
        // outline gives 3, and anything else gives 0.
        if (tool.isDouble() && tool.toDouble() == std::floor(tool.toDouble()) && tool.toInt() >= 0 && tool.toInt() <= 9)
            d.tool = tool.toInt();
        else if (type == "CIRCLE")
            d.tool = 4;
        else if (d.points.size() == 2)
            d.tool = 1;
        else if (d.points.size() == 3)
            d.tool = 7;
        else if (d.points.size() == 5 && d.points.first() == d.points.last())
            d.tool = 3;
        else
            d.tool = 0;
        // Every non-text shape gets the default font, so fontSize really matters only for text.
        d.font = 16;
        // An outline rectangle keeps only its opposite corners 0 and 2:
        // (6,7),(40,7),(40,30),(6,30),(6,7) becomes (6,7),(40,30), the same two points a written
        // rectangle holds. A two-point rectangle is left alone.
        if (d.tool == 3 && d.points.size() >= 4) d.points = {d.points[0], d.points[2]};
        out << d;
    }
    // Entries keep the input order, less the skipped ones, so the tests can pair them by index.
    return out;
}

// Builds one annotation in the shape createGsps is given: tool, colour, stroke width, font size
// and [x, y] point pairs.
QJsonObject item(int tool, const QString &colour, double stroke, double font, const QList<QPointF> &points,
                 const QString &text = {})
{
    QJsonArray list;
    for (const QPointF &p : points) list.append(QJsonArray{p.x(), p.y()});
    QJsonObject o{{"tool", tool}, {"color", colour}, {"strokeWidth", stroke}, {"fontSize", font}, {"points", list}};
    // The default argument is a null QString, so only callers that pass a text get the key; an
    // empty but non-null text would still be written.
    if (!text.isNull()) o.insert("text", text);
    return o;
}

// One annotation of every tool, in the written shape.
QJsonArray everyTool()
{
    // The item at index n has tool n, which everyToolComesBackAsDrawn relies on when it pairs
    // items by position. The text carries a non-ASCII letter and font 24, and the tool 4 item a
    // colour with 0x80 alpha.
    return QJsonArray{
        item(0, "#fff44336", 2, 16, {{1, 2}, {3.5, 4.25}, {8, 9}, {12, 3}}),
        item(1, "#ff4caf50", 3, 16, {{5, 5}, {40, 20}}),
        item(2, "#ff2196f3", 2, 16, {{10, 50}, {30, 10}}),
        item(3, "#ffffeb3b", 4, 16, {{6, 7}, {40, 30}}),
        item(4, "#80ff9800", 2, 16, {{10, 10}, {50, 30}}),
        item(5, "#ffffffff", 2, 24, {{12, 44}}, QStringLiteral("Läsion 3 cm")),
        item(6, "#ff00bcd4", 2, 16, {{0, 0}, {63, 63}}),
        item(7, "#ffe91e63", 2, 16, {{10, 10}, {20, 30}, {40, 12}}),
        item(8, "#ff009688", 2.5, 16, {{32, 32}, {40, 32}}),
        item(9, "#ff9c27b0", 1, 16, {{1, 1}, {2, 2}}),
    };
}

// Gives the fixture fixed SOP instance and series UIDs, so tests can check that a presentation
// state refers back to them. Every image written this way shares these UIDs.
QString writeReferencedImage(const QString &dir, const QString &name, dicom_fixtures::ImageSpec spec)
{
    spec.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.7");
    spec.seriesInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.6");
    return dicom_fixtures::writeImage(dir, name, spec);
}

// Returns an empty object both when parseGsps yields nothing and when its text is not a JSON
// object, so a failed parse shows up as missing keys.
QJsonObject parsed(const QString &path)
{
    const std::optional<QString> text = parseGsps(path);
    if (!text) return {};
    return QJsonDocument::fromJson(text->toUtf8()).object();
}

// Each axis is compared on its own and the bound is inclusive, so (6.01,7) is near (6,7) at the
// default 0.01.
bool near(const QPointF &a, const QPointF &b, double tolerance = 0.01)
{
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

// Compares all four bytes, alpha included, allowing each to differ by up to 2: 0xFFFFEB3B against
// 0xFFFDEB3C passes, against 0xFFFCEB3B it fails.
bool nearColour(quint32 a, quint32 b)
{
    for (int shift : {0, 8, 16, 24})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
    return true;
}

// Removes our private block, as another program's presentation state would lack it.
void stripPrivateBlock(const QString &path)
{
    // A failing QVERIFY here returns only from this helper; the failure is recorded and the
    // calling test keeps running.
    DcmFileFormat file;
    QVERIFY(file.loadFile(path.toLocal8Bit().constData()).good());
    // (0071,0010) is the private creator that reserves the (0071,10xx) block, and (0071,1001) is
    // its element. Each delete must succeed, so the file must have held both.
    QVERIFY(file.getDataset()->findAndDeleteElement(DcmTagKey(0x0071, 0x0010)).good());
    QVERIFY(file.getDataset()->findAndDeleteElement(DcmTagKey(0x0071, 0x1001)).good());
    QVERIFY(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
}

}  // namespace

// QTest runs the slots in declaration order, all in one temporary folder. Each slot writes files
// under its own names, so no slot reads another's output.
class TestPresentationStates : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so the files written in it last until every slot has run.
    QTemporaryDir _dir;
    QString _ct;
    QString _colour;

private Q_SLOTS:
    void initTestCase()
    {
        // A failure in initTestCase stops the whole run, since every later path depends on this
        // folder.
        QVERIFY(_dir.isValid());
        // One monochrome and one colour image, fed in turn by the data rows of
        // everyToolComesBackAsDrawn.
        _ct = writeReferencedImage(_dir.path(), "ct.dcm", dicom_fixtures::ctSlice());
        _colour = writeReferencedImage(_dir.path(), "rgb.dcm", dicom_fixtures::colourImage());
        QVERIFY(!_ct.isEmpty() && !_colour.isEmpty());
    }

    void everyToolComesBackAsDrawn_data()
    {
        QTest::addColumn<QString>("image");
        QTest::newRow("monochrome") << _ct;
        QTest::newRow("colour") << _colour;
    }

    void everyToolComesBackAsDrawn()
    {
        QFETCH(QString, image);
        // Named after the image, ct_ps.dcm or rgb_ps.dcm, so the two rows don't overwrite each
        // other.
        const QString out = _dir.filePath(QFileInfo(image).baseName() + "_ps.dcm");
        const QJsonArray written = everyTool();
        createGsps(image, QString::fromUtf8(QJsonDocument(written).toJson()), out);
        const QJsonObject ps = parsed(out);
        QCOMPARE(ps.value("referencedSOPInstanceUID").toString(), QStringLiteral("1.2.826.0.1.3680043.2.1143.7"));
        QCOMPARE(ps.value("referencedSeriesInstanceUID").toString(), QStringLiteral("1.2.826.0.1.3680043.2.1143.6"));
        // The creation date must be today's local date, and the time must be six characters long,
        // as in HHMMSS.
        QCOMPARE(ps.value("creationDate").toString(), QDate::currentDate().toString("yyyyMMdd"));
        QCOMPARE(ps.value("creationTime").toString().size(), 6);
        const QList<Drawn> expected = toDrawn(written);
        const QList<Drawn> actual = toDrawn(ps.value("annotations").toArray());
        QCOMPARE(expected.size(), 9);  // the lone text point is skipped as written...
        QCOMPARE(actual.size(), 10);   // ...but read back as a text with its anchor
        // i walks the parsed annotations and the written items, which match by position. j walks
        // expected, which lacks the text, so it advances on every entry except the text.
        for (int i = 0, j = 0; i < actual.size(); ++i) {
            const Drawn &a = actual[i];
            // Tool, colour, stroke and font are taken from written[i] directly, because expected
            // has no entry for the text.
            const QJsonObject w = written[i].toObject();
            QCOMPARE(a.tool, w.value("tool").toInt());
            QCOMPARE(a.argb, viewerColour(w.value("color")));
            QCOMPARE(a.stroke, w.value("strokeWidth").toDouble());
            QCOMPARE(a.font, w.value("fontSize").toDouble());
            if (a.tool == 5) {
                QCOMPARE(a.text, w.value("text").toString());
                // The text's single written point must come back as its anchor.
                QCOMPARE(a.points, (QList<QPointF>{{12, 44}}));
                continue;
            }
            // For the rectangle, both sides hold the two corners after toDrawn, even if the parsed
            // form is an outline.
            QCOMPARE(a.points, expected[j++].points);
        }
    }

    // The output passes DCMTK's checker and loads in its presentation-state reader.
    void dcmtkAcceptsTheOutput()
    {
        const QString out = _dir.filePath("checked.dcm");
        createGsps(_ct, QString::fromUtf8(QJsonDocument(everyTool()).toJson()), out);
        QProcess check;
        // dcmpschk is started by name, so it must be on the search path. Its report is read from
        // both streams before the test looks for "Test passed".
        check.start("dcmpschk", {out});
        // A checker that hangs past 20 seconds, or never starts, fails here.
        QVERIFY(check.waitForFinished(20000));
        const QByteArray report = check.readAllStandardOutput() + check.readAllStandardError();
        QVERIFY2(check.exitCode() == 0 && report.contains("Test passed"), report.constData());

        DcmFileFormat file;
        QVERIFY(file.loadFile(out.toLocal8Bit().constData()).good());
        DcmPresentationState state;
        // A successful read means the dataset has what DCMTK's own presentation-state reader
        // requires.
        QVERIFY(state.read(*file.getDataset()).good());
        QCOMPARE(QString::fromLatin1(state.getPresentationLabel()), QStringLiteral("VELMORA_ANN"));
        // All annotations of the output share a single graphic layer.
        QVERIFY(state.getNumberOfGraphicLayers() == 1);
        OFString modality;
        file.getDataset()->findAndGetOFString(DCM_Modality, modality);
        QCOMPARE(QString::fromLatin1(modality.c_str()), QStringLiteral("PR"));
    }

    // The IOD validator finds nothing amiss; Laterality (2C in the series) is
    // the image's own, or empty when it has none.
    void theIodValidatorAcceptsTheOutput_data()
    {
        QTest::addColumn<QString>("laterality");
        QTest::newRow("image without laterality") << QString();
        QTest::newRow("image of the left side") << QStringLiteral("L");
    }

    void theIodValidatorAcceptsTheOutput()
    {
        QFETCH(QString, laterality);
        dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
        // Laterality is added only for the "L" row, so the other row's image has none.
        if (!laterality.isEmpty()) spec.attributes << qMakePair(QStringLiteral("Laterality"), laterality);
        // The image and output names carry the laterality (sideL.dcm, iodL.dcm against side.dcm,
        // iod.dcm), keeping the two rows apart.
        const QString image = writeReferencedImage(_dir.path(), "side" + laterality + ".dcm", spec);
        const QString out = _dir.filePath("iod" + laterality + ".dcm");
        createGsps(image, QString::fromUtf8(QJsonDocument(everyTool()).toJson()), out);
        DcmFileFormat file;
        QVERIFY(file.loadFile(out.toLocal8Bit().constData()).good());
        OFString written;
        // The written value must equal the image's, which is an empty string in the row without
        // laterality.
        QVERIFY(file.getDataset()->findAndGetOFString(DCM_Laterality, written).good());
        QCOMPARE(QString::fromLatin1(written.c_str()), laterality);
        // When iodErrors returns no value, the check is skipped. A returned list must be empty,
        // and its lines are shown on failure.
        if (const auto errors = iod_check::iodErrors(out)) QVERIFY2(errors->isEmpty(), qPrintable(errors->join('\n')));
    }

    // The patient and study values are the image's, so that an archive that
    // takes the study's description from its first stored object shows it
    // whichever came first; a Latin-1 image's texts come out in UTF-8.
    void carriesTheImagesStudyValues_data()
    {
        QTest::addColumn<QByteArray>("charset");
        QTest::newRow("UTF-8 image") << QByteArray("ISO_IR 192");
        QTest::newRow("Latin-1 image") << QByteArray("ISO_IR 100");
    }

    void carriesTheImagesStudyValues()
    {
        QFETCH(QByteArray, charset);
        const QList<QPair<QString, QString>> values{
            {"StudyDescription", "Knie links – MRT"},  // the dash has no Latin-1 form: replaced below
            {"StudyTime", "101530"},
            {"ReferringPhysicianName", "Jäger^Anna"},
            {"StudyID", "S-77"},
            {"AccessionNumber", "ACC-2024-9"},
            {"PatientBirthDate", "19700203"},
            {"PatientSex", "F"},
            {"PatientAge", "054Y"},
            {"PatientWeight", "61.5"},
            {"OtherPatientNames", "Müller^Anna"},
            {"PhysiciansOfRecord", "Ödön^Béla"},
        };
        // The Latin-1 row writes every value as Latin-1 bytes and expects the same forms back; the
        // UTF-8 row writes and expects the text unchanged.
        const bool latin1 = charset == "ISO_IR 100";
        // Only U+2013 is replaced. Every other value, such as Jäger or Ödön, has a Latin-1 form
        // and must come back letter for letter.
        auto expected = [&](const QString &v) { return latin1 ? QString(v).replace(QChar(0x2013), '-') : v; };
        dicom_fixtures::ImageSpec spec = dicom_fixtures::ctSlice();
        spec.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.5");
        // The name takes the charset's last three characters: study192.dcm or study100.dcm.
        const QString image = writeReferencedImage(_dir.path(), "study" + charset.right(3) + ".dcm", spec);
        {
            DcmFileFormat file;
            QVERIFY(file.loadFile(image.toLocal8Bit().constData()).good());
            DcmDataset *d = file.getDataset();
            // The character set is set first, and each value is encoded to match it, so the image
            // is consistent in both rows.
            d->putAndInsertString(DCM_SpecificCharacterSet, charset.constData());
            for (const auto &[keyword, value] : values) {
                DcmTag tag;
                // Each keyword is looked up in DCMTK's dictionary, so a misspelt one fails here
                // instead of silently writing nothing.
                QVERIFY(DcmTag::findTagFromName(keyword.toLatin1().constData(), tag).good());
                const QByteArray bytes = latin1 ? expected(value).toLatin1() : value.toUtf8();
                QVERIFY(d->putAndInsertString(tag, bytes.constData()).good());
            }
            DcmItem *code = nullptr;
            // Creates the first procedure code item, so the test also checks that a sequence, not
            // only plain strings, is carried over.
            QVERIFY(d->findOrCreateSequenceItem(DCM_ProcedureCodeSequence, code, 0).good());
            code->putAndInsertString(DCM_CodeValue, "RPID2417");
            code->putAndInsertString(DCM_CodingSchemeDesignator, "RADLEX");
            code->putAndInsertString(DCM_CodeMeaning, "MRI knee");
            QVERIFY(file.saveFile(image.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
        }
        const QString out = _dir.filePath("study_ps" + charset.right(3) + ".dcm");
        createGsps(image, QString::fromUtf8(QJsonDocument(everyTool()).toJson()), out);

        DcmFileFormat file;
        QVERIFY(file.loadFile(out.toLocal8Bit().constData()).good());
        DcmDataset *ps = file.getDataset();
        // findAndGetOFStringArray returns all values joined by backslashes, so a multi-valued
        // element compares as one string. A missing element leaves v empty.
        auto text = [&](const DcmTagKey &key) {
            OFString v;
            ps->findAndGetOFStringArray(key, v);
            // The text is decoded as UTF-8 because the output's character set must be ISO_IR 192,
            // whatever the image used.
            return QString::fromUtf8(v.c_str());
        };
        QCOMPARE(text(DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
        for (const auto &[keyword, value] : values) {
            DcmTag tag;
            QVERIFY(DcmTag::findTagFromName(keyword.toLatin1().constData(), tag).good());
            QVERIFY2(text(tag) == expected(value), qPrintable(keyword + ": " + text(tag)));
        }
        QCOMPARE(text(DCM_StudyInstanceUID), spec.studyInstanceUid);
        QCOMPARE(text(DCM_PatientName), spec.patientName);
        // StudyDate is not among the edited values, so it must be the one the ctSlice fixture
        // already had.
        QCOMPARE(text(DCM_StudyDate), QStringLiteral("20240101"));
        DcmItem *code = nullptr;
        // The copied sequence item must keep its code value.
        QVERIFY(ps->findAndGetSequenceItem(DCM_ProcedureCodeSequence, code, 0).good());
        OFString codeValue;
        code->findAndGetOFString(DCM_CodeValue, codeValue);
        QCOMPARE(QString::fromLatin1(codeValue.c_str()), QStringLiteral("RPID2417"));
        // What the image lacks is not made up.
        QVERIFY(!ps->tagExists(DCM_PatientSize));
        if (const auto errors = iod_check::iodErrors(out)) QVERIFY2(errors->isEmpty(), qPrintable(errors->join('\n')));
    }

    // Without our private block the standard objects alone give the shapes.
    void standardObjectsGiveTheShapes()
    {
        const QString out = _dir.filePath("standard.dcm");
        createGsps(_ct, QString::fromUtf8(QJsonDocument(everyTool()).toJson()), out);
        // With the private block gone, parseGsps has only the standard graphic and text objects.
        // Where no tool comes back, toDrawn guesses it from the type and point count.
        stripPrivateBlock(out);
        const QList<Drawn> d = toDrawn(parsed(out).value("annotations").toArray());
        // Returns the first entry with the given tool, or null when there is none. The pointer
        // refers into d, which outlives it.
        auto first = [&](int tool) -> const Drawn * {
            for (const Drawn &x : d)
                if (x.tool == tool) return &x;
            return nullptr;
        };
        const Drawn *rect = nullptr;
        // Unlike first, this loop keeps the last entry with tool 3.
        for (const Drawn &x : d)
            if (x.tool == 3) rect = &x;
        QVERIFY(rect);
        // The written corners (6,7) and (40,30) must survive within 0.01 on each axis, with colour
        // within 2 per channel and stroke exactly 4.
        QVERIFY(near(rect->points[0], {6, 7}) && near(rect->points[1], {40, 30}));
        QVERIFY(nearColour(rect->argb, 0xFFFFEB3B));
        QCOMPARE(rect->stroke, 4.0);
        const Drawn *text = first(5);
        QVERIFY(text);
        QCOMPARE(text->text, QStringLiteral("Läsion 3 cm"));
        QVERIFY(near(text->points[0], {12, 44}));
        QVERIFY(nearColour(text->argb, 0xFFFFFFFF));
        // The ellipse of the circle tool and the measured circle come back as circles in their boxes.
        int circles = 0;
        // Two circles are expected. One is the box (10,10)-(50,30) of the tool 4 item. The other
        // comes from the tool 8 item: centre (32,32) through (40,32) gives radius 8, so its box is
        // (24,24)-(40,40).
        for (const Drawn &x : d) {
            if (x.tool != 4) continue;
            ++circles;
            const bool ellipse = near(x.points[0], {10, 10}) && near(x.points[1], {50, 30});
            const bool measured = near(x.points[0], {24, 24}) && near(x.points[1], {40, 40});
            QVERIFY(ellipse || measured);
            // Only the ellipse's colour is checked, including its 0x80 alpha.
            if (ellipse) QVERIFY(nearColour(x.argb, 0x80FF9800));
        }
        QCOMPARE(circles, 2);
        const Drawn *angle = first(7);
        QVERIFY(angle);
        // The angle must keep all three points and the freehand all four, so neither is cut down
        // or taken for another tool.
        QCOMPARE(angle->points.size(), 3);
        const Drawn *freehand = first(0);
        QVERIFY(freehand);
        QCOMPARE(freehand->points.size(), 4);
    }

    // A presentation state written by DCMTK's own API, as another program would.
    void foreignPresentationStateParses()
    {
        DcmFileFormat image;
        QVERIFY(image.loadFile(_ct.toLocal8Bit().constData()).good());
        DVPresentationState state;
        // The state is built from the fixture, so its reference must be the fixed SOP instance UID
        // checked after parsing.
        QVERIFY(state.createFromImage(*image.getDataset()).good());
        QVERIFY(state.attachImage(image.getDataset(), OFFalse).good());
        QVERIFY(state.addGraphicLayer("OTHER").good());
        // The new layer is the last one, so its index is the count minus one.
        const size_t layer = state.getNumberOfGraphicLayers() - 1;
        DVPSGraphicObject *line = state.addGraphicObject(layer);
        QVERIFY(line);
        // Six floats holding three x,y points: (5,6), (30,6) and (30,20). That is why setData is
        // given 3.
        const Float32 points[] = {5, 6, 30, 6, 30, 20};
        QVERIFY(line->setData(3, points, DVPSA_pixels).good());
        QVERIFY(line->setGraphicType(DVPST_polyline).good());
        DVPSGraphicObject *circle = state.addGraphicObject(layer);
        const Float32 circlePoints[] = {0.5f, 0.5f, 0.75f, 0.5f};  // centre and rim, in display units
        // DISPLAY units are fractions of the displayed area. On the 64 x 64 image the centre
        // (0.5,0.5) is pixel (32,32), and the rim (0.75,0.5) lies 16 pixels to its right, giving
        // the box (16,16)-(48,48).
        QVERIFY(circle->setData(2, circlePoints, DVPSA_display).good());
        QVERIFY(circle->setGraphicType(DVPST_circle).good());
        DVPSTextObject *text = state.addTextObject(layer);
        QVERIFY(text);
        // The anchor is in pixel units, so (10,20) must come back unchanged.
        QVERIFY(text->setAnchorPoint(10, 20, DVPSA_pixels, OFTrue).good());
        QVERIFY(text->setText("hello").good());
        DcmFileFormat out;
        QVERIFY(state.write(*out.getDataset(), OFTrue).good());
        const QString path = _dir.filePath("foreign.dcm");
        QVERIFY(out.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());

        const QJsonObject ps = parsed(path);
        QCOMPARE(ps.value("referencedSOPInstanceUID").toString(), QStringLiteral("1.2.826.0.1.3680043.2.1143.7"));
        const QList<Drawn> d = toDrawn(ps.value("annotations").toArray());
        // The test expects the objects in creation order: polyline, circle, text.
        QCOMPARE(d.size(), 3);
        QCOMPARE(d[0].tool, 7);  // three points: an angle
        QVERIFY(near(d[0].points[2], {30, 20}));
        QCOMPARE(d[1].tool, 4);  // the 64 x 64 image's centre, radius a quarter of its width
        QVERIFY2(near(d[1].points[0], {16, 16}) && near(d[1].points[1], {48, 48}),
                 qPrintable(QStringLiteral("%1,%2").arg(d[1].points[0].x()).arg(d[1].points[0].y())));
        QCOMPARE(d[2].tool, 5);
        QCOMPARE(d[2].text, QStringLiteral("hello"));
        QVERIFY(near(d[2].points[0], {10, 20}));
    }

    void videoAnnotationsUseDisplayUnits()
    {
        dicom_fixtures::ImageSpec video = dicom_fixtures::colourImage();
        // The only change from the colour fixture is the video photographic SOP class, for which
        // the test expects DISPLAY units.
        video.sopClassUid = QString::fromLatin1(UID_VideoPhotographicImageStorage);
        const QString source = writeReferencedImage(_dir.path(), "video.dcm", video);
        const QString out = _dir.filePath("video_ps.dcm");
        // The points are already fractions of the picture, from 0.1 to 0.5.
        createGsps(source, QString::fromUtf8(QJsonDocument(QJsonArray{item(1, "#ffffffff", 2, 16, {{0.1, 0.2}, {0.5, 0.5}})}).toJson()), out);
        DcmFileFormat file;
        QVERIFY(file.loadFile(out.toLocal8Bit().constData()).good());
        DcmItem *group = nullptr, *graphic = nullptr;
        // The first graphic object of the first annotation item holds the single line.
        QVERIFY(file.getDataset()->findAndGetSequenceItem(DCM_GraphicAnnotationSequence, group, 0).good());
        QVERIFY(group->findAndGetSequenceItem(DCM_GraphicObjectSequence, graphic, 0).good());
        OFString units;
        graphic->findAndGetOFString(DCM_GraphicAnnotationUnits, units);
        QCOMPARE(QString::fromLatin1(units.c_str()), QStringLiteral("DISPLAY"));
        // Our own copy keeps the fractions as they were.
        const QList<Drawn> d = toDrawn(parsed(out).value("annotations").toArray());
        QCOMPARE(d.size(), 1);
        QCOMPARE(d[0].points, (QList<QPointF>{{0.1, 0.2}, {0.5, 0.5}}));
    }

    void notAPresentationStateIsNone()
    {
        // A plain image, a text file and a cut-off DICOM file must all give no value at all,
        // rather than an empty result.
        QVERIFY(!parseGsps(_ct));
        QVERIFY(!parseGsps(QStringLiteral(PYDICOM_TEST_FILES "/README.txt")));
        QVERIFY(!parseGsps(QStringLiteral(PYDICOM_TEST_FILES "/MR_truncated.dcm")));
    }

    void badInputWritesNothing_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errorPart");
        // Every row but the last writes into bad/, which badInputWritesNothing then requires to
        // hold no file at all.
        const QString out = _dir.filePath("bad/out.dcm");
        // The folder is made before any row runs, so "output folder missing" is the only row whose
        // target folder does not exist.
        QDir().mkpath(_dir.filePath("bad"));
        QTest::newRow("not JSON") << _ct << "[{" << out << "not valid JSON";
        QTest::newRow("not an array") << _ct << "{\"tool\":1}" << out << "must be a JSON array";
        QTest::newRow("item not an object") << _ct << "[3]" << out << "annotation 0: not a JSON object";
        // These rows give an empty points list, so the expected message must come from the named
        // field alone. A string "1" and the number 12 both get "tool must be".
        QTest::newRow("tool as text") << _ct << "[{\"tool\":\"1\",\"points\":[]}]" << out << "tool must be";
        QTest::newRow("tool out of range") << _ct << "[{\"tool\":12,\"points\":[]}]" << out << "tool must be";
        QTest::newRow("points not a list") << _ct << "[{\"tool\":1,\"points\":5}]" << out << "points must be";
        // Each point must be a pair; three coordinates are refused.
        QTest::newRow("point of three") << _ct << "[{\"tool\":1,\"points\":[[1,2,3]]}]" << out << "points must be";
        QTest::newRow("bad colour") << _ct << "[{\"tool\":1,\"color\":\"#zz\",\"points\":[]}]" << out << "color must be";
        QTest::newRow("text as number") << _ct << "[{\"tool\":5,\"points\":[[1,1]],\"text\":4}]" << out << "text must be";
        QTest::newRow("stroke as text") << _ct << "[{\"tool\":1,\"strokeWidth\":\"2\",\"points\":[]}]" << out << "strokeWidth must be";
        // These two rows take files from the pydicom test set: a text file, and a plan object that
        // is DICOM but not an image.
        QTest::newRow("source not DICOM") << QStringLiteral(PYDICOM_TEST_FILES "/README.txt") << "[]" << out << "Not a DICOM file";
        QTest::newRow("source not an image") << QStringLiteral(PYDICOM_TEST_FILES "/rtplan.dcm") << "[]" << out << "not an image";
        QTest::newRow("output folder missing") << _ct << "[]" << _dir.filePath("nowhere/out.dcm") << "output folder does not exist";
    }

    void badInputWritesNothing()
    {
        QFETCH(QString, source);
        QFETCH(QString, json);
        QFETCH(QString, output);
        QFETCH(QString, errorPart);
        registerPlugin();
        // The call goes through the bridge instance registered just above, and the reply is read
        // as a map with success and error keys.
        const QVariantMap reply = syncWait(DcmtkBridge::instance().createGsps(source, json, output));
        QCOMPARE(reply.value("success"), QVariant(false));
        QVERIFY2(reply.value("error").toString().contains(errorPart), qPrintable(reply.value("error").toString()));
        // Neither the target nor any file in bad/, hidden ones included, may remain, so a
        // half-written or temporary file also fails the row.
        QVERIFY(!QFile::exists(output));
        // This check also runs for the missing-folder row, whose own target lies outside bad/.
        QCOMPARE(QDir(_dir.filePath("bad")).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void throughTheChannel()
    {
        registerPlugin();
        const QString out = _dir.filePath("chan.dcm");
        // An empty array is valid input and still yields a written file.
        const QVariantMap reply = syncWait(DcmtkBridge::instance().createGsps(_ct, "[]", out));
        QCOMPARE(reply.value("success"), QVariant(true));
        const std::optional<QString> text = syncWait(DcmtkBridge::instance().parseGsps(out));
        QVERIFY(text);
        // Read back through the bridge, the file holds zero annotations.
        QCOMPARE(QJsonDocument::fromJson(text->toUtf8()).object().value("annotations").toArray().size(), 0);
        // Through the bridge, the image also gives no value, just as parseGsps does when called
        // directly.
        QVERIFY(!syncWait(DcmtkBridge::instance().parseGsps(_ct)));
    }
};

// Runs the slots under a core application, with no GUI.
QTEST_GUILESS_MAIN(TestPresentationStates)
#include "tst_presentation_states.moc"
