// The graphic and text objects createGsps writes for each tool, held against
// presentation states an earlier build wrote (data/presentation_states/): the
// same marks write the same objects, those files read back to the same marks
// (with and without our private copy), and what is written now passes the
// IOD validator as those did.
//
// To record the files again after an intended change of the objects, run
// with VELMORA_RECORD_PRESENTATION_STATES=1: the rows write into the source
// tree and skip.

#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"
#include "support/dicom_fixtures.h"
#include "support/iod_check.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sstream>

using namespace dcmtk_plugin;

namespace {

const QString dataFolder =
    QStringLiteral(VELMORA_SOURCE_DIR "/tests/plugins/dcmtk_bridge/native/data/presentation_states");

bool recording() { return qEnvironmentVariableIsSet("VELMORA_RECORD_PRESENTATION_STATES"); }

QJsonObject mark(int tool, const QString &colour, double stroke, const QList<QPointF> &points,
                 std::optional<QString> text = std::nullopt, double font = 16)
{
    QJsonArray list;
    for (const QPointF &p : points) list.append(QJsonArray{p.x(), p.y()});
    QJsonObject o{{"tool", tool}, {"color", colour}, {"strokeWidth", stroke}, {"fontSize", font}, {"points", list}};
    if (text) o.insert("text", *text);
    return o;
}

// Marks in image pixels: every tool, the arrow head at each of its limits
// (a third of the shaft, ten pixels, three strokes), ellipses lying, standing
// and round, and the shapes too small to draw.
QJsonArray pixelMarks()
{
    return QJsonArray{
        mark(0, "#fff44336", 2, {{1, 2}, {3.5, 4.25}, {8, 9}, {12, 3}, {20.125, 17.75}}),
        mark(0, "#fff44336", 2, {{5, 5}}),
        mark(1, "#ff4caf50", 3, {{5, 5}, {40, 20}}),
        mark(1, "#ff4caf50", 0, {{5, 5}, {9, 30}, {40, 20}}),
        mark(2, "#ff2196f3", 2, {{10, 50}, {40, 10}}),
        mark(2, "#ff2196f3", 2, {{10, 10}, {22, 10}}),
        mark(2, "#ff2196f3", 5, {{3, 60}, {60, 3}}),
        mark(2, "#ff2196f3", 2, {{30, 30}, {30, 30}}),
        mark(3, "#ffffeb3b", 4, {{6, 7}, {40, 30}}),
        mark(3, "#ffffeb3b", 1, {{40, 30}, {6, 7}}),
        mark(4, "#80ff9800", 2, {{10, 10}, {50, 30}}),
        mark(4, "#80ff9800", 2, {{50, 5}, {30, 60}}),
        mark(4, "#80ff9800", 2, {{10, 10}, {30, 30}}),
        mark(4, "#80ff9800", 2, {{10, 10}, {30, 10}}),
        mark(5, "#ffffffff", 2, {{12, 44}}, QStringLiteral("Läsion 3 cm"), 24),
        mark(5, "#ffffffff", 2, {{2, 4}, {30, 30}}, QStringLiteral("two points"), 16),
        mark(5, "#ffffffff", 2, {{20, 20}}, QStringLiteral(""), 16),
        mark(5, "#ffffffff", 2, {{21, 21}}),
        mark(6, "#ff00bcd4", 2, {{0, 0}, {63, 63}}),
        mark(6, "#ff00bcd4", 2, {{0, 0}, {10, 40}, {63, 63}}),
        mark(7, "#ffe91e63", 2, {{10, 10}, {20, 30}, {40, 12}}),
        mark(7, "#ffe91e63", 2, {{10, 10}, {20, 30}}),
        mark(8, "#ff009688", 2.5, {{32, 32}, {40, 32}}),
        mark(8, "#ff009688", 2.5, {{32, 32}}),
        mark(9, "#ff9c27b0", 1, {{1, 1}, {2, 2}, {3, 5}}),
    };
}

// Marks on a video frame, in fractions of the shown box.
QJsonArray displayMarks()
{
    return QJsonArray{
        mark(0, "#fff44336", 2, {{0.1, 0.1}, {0.2, 0.3}, {0.4, 0.2}}),
        mark(1, "#ff4caf50", 3, {{0.1, 0.2}, {0.5, 0.5}}),
        mark(2, "#ff2196f3", 2, {{0.1, 0.9}, {0.8, 0.2}}),
        mark(2, "#ff2196f3", 2, {{0.5, 0.5}, {0.56, 0.5}}),
        mark(3, "#ffffeb3b", 2, {{0.2, 0.2}, {0.7, 0.6}}),
        mark(4, "#80ff9800", 2, {{0.1, 0.1}, {0.9, 0.4}}),
        mark(4, "#80ff9800", 2, {{0.6, 0.1}, {0.7, 0.9}}),
        mark(5, "#ffffffff", 2, {{0.3, 0.4}}, QStringLiteral("Polyp"), 20),
        mark(5, "#ffffffff", 2, {{0.9, 0.98}}, QStringLiteral("at the edge"), 20),
        mark(6, "#ff00bcd4", 2, {{0, 0}, {1, 1}}),
        mark(7, "#ffe91e63", 2, {{0.1, 0.1}, {0.3, 0.5}, {0.6, 0.2}}),
        mark(8, "#ff009688", 2, {{0.5, 0.5}, {0.6, 0.5}}),
        mark(9, "#ff9c27b0", 1, {{0.1, 0.1}, {0.2, 0.2}}),
    };
}

QString writeSource(const QString &folder, bool video)
{
    dicom_fixtures::ImageSpec spec = video ? dicom_fixtures::colourImage() : dicom_fixtures::ctSlice();
    if (video) spec.sopClassUid = QString::fromLatin1(UID_VideoPhotographicImageStorage);
    spec.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.5");
    spec.seriesInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.6");
    spec.sopInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.7");
    return dicom_fixtures::writeImage(folder, video ? "video.dcm" : "ct.dcm", spec);
}

QString jsonText(const QJsonArray &items) { return QString::fromUtf8(QJsonDocument(items).toJson()); }

std::unique_ptr<DcmFileFormat> load(const QString &path)
{
    auto file = std::make_unique<DcmFileFormat>();
    if (file->loadFile(QFile::encodeName(path).constData()).bad()) return nullptr;
    return file;
}

// Our private block, as another program's presentation state would lack it.
bool stripPrivateBlock(const QString &from, const QString &to)
{
    auto file = load(from);
    if (!file) return false;
    file->getDataset()->findAndDeleteElement(DcmTagKey(0x0071, 0x0010));
    file->getDataset()->findAndDeleteElement(DcmTagKey(0x0071, 0x1001));
    return file->saveFile(QFile::encodeName(to).constData(), EXS_LittleEndianExplicit).good();
}

// The marks the viewer makes of a file, in the form it hands to createGsps.
QJsonArray marksRead(const QString &path)
{
    const std::optional<QString> text = parseGsps(path);
    if (!text) return {};
    const QJsonObject answer = QJsonDocument::fromJson(text->toUtf8()).object();
    const DrawnPathList paths = GspsLogic::gspsAnnotationsToDrawnPaths(answer.value("annotations").toArray());
    return QJsonDocument::fromJson(GspsLogic::annotationsJson(paths).toUtf8()).array();
}

// The dataset without what differs between two writes of the same marks
// (its own UIDs and the time of writing), encoded, and as dump text.
struct Encoded {
    QByteArray bytes;
    QStringList dump;
};

Encoded encodedWithoutUidsAndTimes(const QString &path, const QString &scratch)
{
    auto file = load(path);
    if (!file) return {};
    DcmDataset *ps = file->getDataset();
    for (const DcmTagKey &key : {DCM_SOPInstanceUID, DCM_SeriesInstanceUID, DCM_PresentationCreationDate,
                                 DCM_PresentationCreationTime})
        ps->findAndDeleteElement(key);
    Encoded out;
    if (ps->saveFile(QFile::encodeName(scratch).constData(), EXS_LittleEndianExplicit).bad()) return {};
    QFile f(scratch);
    if (!f.open(QIODevice::ReadOnly)) return {};
    out.bytes = f.readAll();
    std::ostringstream text;
    ps->print(text, 0);
    out.dump = QString::fromStdString(text.str()).split('\n');
    return out;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

class TestPresentationStateObjects : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _ct;
    QString _video;

    QString sourceFor(const QString &units) const { return units == QLatin1String("display") ? _video : _ct; }
    QString recorded(const QString &name) const { return dataFolder + QLatin1Char('/') + name; }
    static void unitRows()
    {
        QTest::addColumn<QString>("units");
        QTest::newRow("image pixels") << QStringLiteral("pixel");
        QTest::newRow("video display units") << QStringLiteral("display");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _ct = writeSource(_dir.path(), false);
        _video = writeSource(_dir.path(), true);
        QVERIFY(!_ct.isEmpty() && !_video.isEmpty());
        if (!recording()) return;
        QVERIFY(QDir().mkpath(dataFolder));
        for (const auto &[name, items] : {std::pair{QStringLiteral("pixel"), pixelMarks()},
                                          std::pair{QStringLiteral("display"), displayMarks()}}) {
            const QString ps = recorded(name + ".dcm");
            createGsps(sourceFor(name), jsonText(items), ps);
            const QString stripped = _dir.filePath(name + "_foreign.dcm");
            QVERIFY(stripPrivateBlock(ps, stripped));
            QVERIFY(writeFile(recorded(name + ".marks.json"), QJsonDocument(marksRead(ps)).toJson()));
            QVERIFY(writeFile(recorded(name + "_foreign.marks.json"), QJsonDocument(marksRead(stripped)).toJson()));
        }
    }

    // The marks a recorded file holds in its private copy, written again,
    // give the same dataset but for its own UIDs and the time.
    void theSameMarksWriteTheSameObjects_data() { unitRows(); }
    void theSameMarksWriteTheSameObjects()
    {
        QFETCH(QString, units);
        if (recording()) QSKIP("recorded");
        const QString before = recorded(units + ".dcm");
        auto file = load(before);
        QVERIFY2(file, qPrintable(before));
        DcmElement *own = nullptr;
        QVERIFY(file->getDataset()->findAndGetElement(DcmTagKey(0x0071, 0x1001), own).good());
        Uint8 *bytes = nullptr;
        QVERIFY(own->getUint8Array(bytes).good() && bytes);
        const QString marks = QString::fromUtf8(reinterpret_cast<const char *>(bytes), qsizetype(own->getLength()));
        const QString after = _dir.filePath(units + "_again.dcm");
        createGsps(sourceFor(units), marks, after);

        const Encoded was = encodedWithoutUidsAndTimes(before, _dir.filePath("was.bin"));
        const Encoded now = encodedWithoutUidsAndTimes(after, _dir.filePath("now.bin"));
        QVERIFY(!was.bytes.isEmpty());
        if (was.bytes != now.bytes) {
            for (qsizetype i = 0; i < std::max(was.dump.size(), now.dump.size()); ++i)
                QCOMPARE(now.dump.value(i), was.dump.value(i));
            QFAIL("the encodings differ where the dumps do not");
        }
    }

    // The recorded files read back to the marks the viewer made of them when
    // they were written: from our private copy, and from the standard
    // objects alone, as another program's presentation state is read.
    void recordedFilesReadBackToTheSameMarks_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("marks");
        QTest::addColumn<bool>("foreign");
        for (const QString &units : {QStringLiteral("pixel"), QStringLiteral("display")}) {
            QTest::addRow("%s, private copy", qPrintable(units)) << units + ".dcm" << units + ".marks.json" << false;
            QTest::addRow("%s, standard objects", qPrintable(units))
                << units + ".dcm" << units + "_foreign.marks.json" << true;
        }
    }
    void recordedFilesReadBackToTheSameMarks()
    {
        QFETCH(QString, file);
        QFETCH(QString, marks);
        QFETCH(bool, foreign);
        if (recording()) QSKIP("recorded");
        QString path = recorded(file);
        if (foreign) {
            path = _dir.filePath("foreign_" + file);
            QVERIFY(stripPrivateBlock(recorded(file), path));
        }
        const QJsonArray expected = QJsonDocument::fromJson(readFile(recorded(marks))).array();
        QVERIFY2(!expected.isEmpty(), qPrintable(recorded(marks)));
        const QJsonArray actual = marksRead(path);
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i)
            QCOMPARE(QJsonDocument(actual.at(i).toObject()).toJson(QJsonDocument::Compact),
                     QJsonDocument(expected.at(i).toObject()).toJson(QJsonDocument::Compact));
    }

    // What is written now passes the validator, as the recorded files did.
    void theValidatorAcceptsWhatIsWrittenNow_data() { unitRows(); }
    void theValidatorAcceptsWhatIsWrittenNow()
    {
        QFETCH(QString, units);
        const QString items = jsonText(units == QLatin1String("display") ? displayMarks() : pixelMarks());
        const QString now = _dir.filePath(units + "_now.dcm");
        createGsps(sourceFor(units), items, now);
        const std::optional<QStringList> before = iod_check::iodErrors(recorded(units + ".dcm"));
        if (!before) QSKIP("dciodvfy is not installed");
        QVERIFY2(before->isEmpty(), qPrintable(before->join('\n')));
        const std::optional<QStringList> after = iod_check::iodErrors(now);
        QVERIFY2(after && after->isEmpty(), qPrintable(after ? after->join('\n') : QString()));
    }
};

QTEST_GUILESS_MAIN(TestPresentationStateObjects)
#include "tst_presentation_state_objects.moc"
