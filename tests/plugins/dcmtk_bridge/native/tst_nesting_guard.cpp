// Data sets nested deeper than DCMTK's recursive parser can take are refused
// before it reads them: by the scanner itself, by every file reader of the
// plug-in, by the C-STORE sender, and for received instances. Crafted
// inputs are written here by a small writer of nested sequences.

#include "plugins/dcmtk_bridge/native/nesting_guard.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/received_files.h"
#include "support/net_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

using namespace dcmtk_plugin;

namespace {

// Appends v low byte first, so 0x1234 becomes the bytes 0x34 then 0x12, the little endian order
// both encodings here use.
void le16(QByteArray &out, quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); }
void le32(QByteArray &out, quint32 v)
{
    // Low half first: 8 comes out as 08 00 00 00 and 0xFFFFFFFF as four 0xFF bytes.
    le16(out, quint16(v & 0xffff));
    le16(out, quint16(v >> 16));
}

// One element, explicit or implicit VR little endian.
void element(QByteArray &out, quint16 group, quint16 elem, const char *vr, const QByteArray &value, bool explicitVr)
{
    le16(out, group);
    le16(out, elem);
    QByteArray v = value;
    // Values must have even length: UI values are padded with NUL, all others with a space, so
    // "LEAF" (4 bytes) is left alone while a 5-byte value grows to 6.
    if (v.size() % 2) v.append(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    if (explicitVr) {
        // Explicit VR writes the two VR letters and a 16-bit length, which only suits short VRs
        // such as SH, UI, PN and UL; implicit VR writes no VR and a 32-bit length.
        out.append(vr, 2);
        le16(out, quint16(v.size()));
    } else {
        le32(out, quint32(v.size()));
    }
    out.append(v);
}

// Sequences nested `depth` levels deep (0: none), of undefined or defined lengths.
QByteArray nested(int depth, bool explicitVr, bool definedLengths)
{
    if (definedLengths) {
        // Built from the inside out so that every length is known.
        QByteArray inner;
        element(inner, 0x0008, 0x0100, "SH", "LEAF", explicitVr);
        // Each pass wraps the current bytes in an item (8-byte header) and then a Content Sequence
        // (12-byte header in explicit VR); with the 12-byte explicit leaf, depth 1 gives 8 + 12 +
        // 12 = 32 bytes and depth 2 gives 52.
        for (int i = 0; i < depth; ++i) {
            QByteArray item;
            le16(item, 0xFFFE);
            le16(item, 0xE000);
            le32(item, quint32(inner.size()));
            item.append(inner);
            QByteArray seq;
            le16(seq, 0x0040);
            le16(seq, 0xA730);
            // Explicit VR SQ puts two reserved zero bytes after the VR and uses a 32-bit length;
            // implicit VR writes only the length.
            if (explicitVr) seq.append("SQ\0\0", 4);
            le32(seq, quint32(item.size()));
            seq.append(item);
            // The new sequence becomes the content of the next level, so after the loop inner
            // holds the outermost sequence; depth 0 returns the leaf alone.
            inner = seq;
        }
        return inner;
    }
    // Every level opens a sequence and an item, both of length 0xFFFFFFFF, so a reader finds their
    // ends only through the delimiters written after the leaf.
    QByteArray out;
    for (int i = 0; i < depth; ++i) {
        le16(out, 0x0040);
        le16(out, 0xA730);
        if (explicitVr) out.append("SQ\0\0", 4);
        le32(out, 0xFFFFFFFF);
        le16(out, 0xFFFE);
        le16(out, 0xE000);
        le32(out, 0xFFFFFFFF);
    }
    element(out, 0x0008, 0x0100, "SH", "LEAF", explicitVr);
    for (int i = 0; i < depth; ++i) {
        // Each level closes with an item delimiter and then a sequence delimiter, both of zero
        // length, in that order because the item ends inside its sequence; in explicit VR a level
        // takes 20 bytes to open and 16 to close, so depth 20000 adds 720,000 bytes.
        for (const quint16 end : {quint16(0xE00D), quint16(0xE0DD)}) {
            le16(out, 0xFFFE);
            le16(out, end);
            le32(out, 0);
        }
    }
    return out;
}

// A Part 10 file: preamble, meta header, then a small image whose Content
// Sequence nests `depth` levels deep.
QString writeNestedFile(const QString &folder, int depth, bool explicitVr = true)
{
    // The SOP class and instance UIDs go into both the meta header and the data set, so the two
    // agree.
    const QByteArray sopClass = "1.2.840.10008.5.1.4.1.1.7";
    const QByteArray instance = net_fixtures::newUid().toLatin1();
    // The transfer syntax is chosen to match the encoding of the data set; the meta header itself
    // is always written in explicit VR.
    const QByteArray ts = explicitVr ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2";
    QByteArray meta;
    // (0002,0001) is OB, so its header has two reserved bytes and a 32-bit length of 2 before its
    // two-byte value.
    le16(meta, 0x0002);
    le16(meta, 0x0001);
    meta.append("OB\0\0", 4);
    le32(meta, 2);
    meta.append("\0\1", 2);
    element(meta, 0x0002, 0x0002, "UI", sopClass, true);
    element(meta, 0x0002, 0x0003, "UI", instance, true);
    element(meta, 0x0002, 0x0010, "UI", ts, true);
    // A 128-byte zero preamble and the "DICM" marker open the Part 10 file.
    QByteArray file(128, '\0');
    file.append("DICM");
    QByteArray groupLength;
    // The group length needs meta's size, known only now: element() gives an empty UL with a
    // 16-bit length of 0, the chop drops that length, a length of 4 takes its place, and le32 adds
    // the value.
    element(groupLength, 0x0002, 0x0000, "UL", QByteArray(), true);
    groupLength.chop(2);
    groupLength.append(char(4)).append('\0');
    le32(groupLength, quint32(meta.size()));
    file.append(groupLength).append(meta);
    QByteArray data;
    element(data, 0x0008, 0x0016, "UI", sopClass, explicitVr);
    element(data, 0x0008, 0x0018, "UI", instance, explicitVr);
    element(data, 0x0010, 0x0010, "PN", "Deep^Nesting", explicitVr);
    element(data, 0x0020, 0x000D, "UI", net_fixtures::newUid().toLatin1(), explicitVr);
    element(data, 0x0020, 0x000E, "UI", net_fixtures::newUid().toLatin1(), explicitVr);
    // The data set always uses undefined lengths; depth 0 appends only the leaf.
    data.append(nested(depth, explicitVr, false));
    QDir().mkpath(folder);
    // The name carries depth and encoding, e.g. deep-64-ex.dcm, so a second call with the same
    // pair overwrites the first file.
    const QString path = folder + QStringLiteral("/deep-%1-%2.dcm").arg(depth).arg(explicitVr ? "ex" : "im");
    QFile f(path);
    // An empty path tells callers the file could not be written.
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(file + data);
    return path;
}

}  // namespace

class TestNestingGuard : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Registration precedes every PluginHost call in the tests below.
        registerPlugin();
    }

    void theScannerCountsNesting_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("explicitVr");
        QTest::addColumn<bool>("defined");
        // Depths 64 and 65 lie either side of the limit the readers' messages name, and 20000
        // checks that counting stops rather than following the data; each depth runs in both
        // encodings and both length forms.
        for (const int depth : {0, 1, 9, 64, 65, 20000})
            for (const bool explicitVr : {true, false})
                for (const bool defined : {false, true})
                    QTest::addRow("%d %s %s", depth, explicitVr ? "explicit" : "implicit", defined ? "defined" : "undefined")
                        << depth << explicitVr << defined;
    }

    void theScannerCountsNesting()
    {
        QFETCH(int, depth);
        QFETCH(bool, explicitVr);
        QFETCH(bool, defined);
        const QByteArray bytes = nested(depth, explicitVr, defined);
        // Only explicitVr is set; the other fields keep their defaults.
        nesting_guard::Encoding encoding;
        encoding.explicitVr = explicitVr;
        // The scanner gets the bare data set, with no preamble or meta header; for depth 20000 the
        // expected count is maxDepth + 1.
        const int found = nesting_guard::deepestNesting(bytes.constData(), bytes.size(), encoding);
        // Counting stops once past the bound.
        QCOMPARE(found, qMin(depth, nesting_guard::maxDepth + 1));
    }

    void realFilesPassTheGuard()
    {
        // Counted so that an empty or wrong folder cannot pass with nothing checked.
        int checked = 0;
        QDirIterator it(QStringLiteral(PYDICOM_TEST_FILES), {QStringLiteral("*.dcm")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(nesting_guard::fileIsShallow(path), qPrintable(path));
            ++checked;
        }
        QVERIFY2(checked > 50, qPrintable(QString::number(checked)));
    }

    void everyFileReaderRefusesDeepNesting_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("explicitVr");
        // Five readers times two encodings give ten rows.
        for (const char *method : {"loadDicomFile", "getDicomTag", "extractImage", "parseGsps", "buildMprVolume"})
            for (const bool explicitVr : {true, false})
                QTest::addRow("%s %s", method, explicitVr ? "explicit" : "implicit") << QString::fromLatin1(method) << explicitVr;
    }

    void everyFileReaderRefusesDeepNesting()
    {
        QFETCH(QString, method);
        QFETCH(bool, explicitVr);
        // Depth 10000 is far past the limit; rows of the same encoding write the same file name.
        const QString path = writeNestedFile(_dir.path() + QStringLiteral("/readers"), 10000, explicitVr);
        QVERIFY(!path.isEmpty());
        ChannelArgs args;
        // buildMprVolume takes a list of paths, the other readers a single path.
        if (method == QLatin1String("buildMprVolume")) {
            args.append(QStringLiteral("filePaths"), QVariantList{path});
        } else {
            args.append(QStringLiteral("filePath"), path);
        }
        if (method == QLatin1String("getDicomTag")) args.append(QStringLiteral("tagName"), QStringLiteral("PatientName"));
        if (method == QLatin1String("extractImage")) {
            args.append(QStringLiteral("frameIndex"), qint64(0));
            args.append(QStringLiteral("windowCenter"), 0.0);
            args.append(QStringLiteral("windowWidth"), 0.0);
        }
        QString error;
        try {
            // A refusal arrives either as a thrown PluginError or, from the volume builder, as an
            // error entry in the reply; both end up in error.
            const QVariant reply = PluginHost::instance().call(method, args);
            // The volume builder answers its failures in the reply.
            error = reply.toMap().value(QStringLiteral("error")).toString();
        } catch (const PluginError &e) {
            error = e.message();
        }
        // Left with no readable file, the volume builder may report that instead of the nesting
        // message.
        const bool named = error.contains(QStringLiteral("nests sequences more than 64 levels")) ||
                           (method == QLatin1String("buildMprVolume") && error.contains(QStringLiteral("No readable")));
        QVERIFY2(named, qPrintable(error));
    }

    void aShallowCraftedFileStillReads()
    {
        // Depth 64 must still read, so the limit admits its own value.
        const QString path = writeNestedFile(_dir.path() + QStringLiteral("/shallow"), 64);
        const QString text = PluginHost::instance()
                                 .call(QStringLiteral("getDicomTag"),
                                       ChannelArgs{{QStringLiteral("filePath"), path}, {QStringLiteral("tagName"), QStringLiteral("PatientName")}})
                                 .toString();
        // The name written at (0010,0010) comes back, so the data set was parsed.
        QCOMPARE(text, QStringLiteral("Deep^Nesting"));
    }

    void aReceivedDeepInstanceIsRefusedAndRemoved()
    {
        const QString folder = _dir.path() + QStringLiteral("/received");
        QVERIFY(QDir().mkpath(folder));
        const QString incoming = incomingPath(folder);
        // The copy fails, and the test stops, if writeNestedFile returned an empty path.
        QVERIFY(QFile::copy(writeNestedFile(_dir.path() + QStringLiteral("/net"), 20000), incoming));
        try {
            // keepReceivedFile must throw for this depth; reaching QFAIL means it kept the file.
            keepReceivedFile(folder, incoming);
            QFAIL("a deep instance must be refused");
        } catch (const PluginError &e) {
            QCOMPARE(e.code(), QStringLiteral("too-deep"));
        }
        // Hidden files are listed too, so a leftover incoming file would show.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void storeFilesRefusesADeepFileAndSendsTheRest()
    {
        // The deep file is listed first, so the test shows its refusal does not stop the files
        // after it.
        const QString deep = writeNestedFile(_dir.path() + QStringLiteral("/send"), 20000);
        const quint16 port = net_fixtures::freePort();
        net_fixtures::ToolPeer storescp;
        QVERIFY(storescp.start(QStringLiteral("storescp"),
                               {QStringLiteral("-aet"), QStringLiteral("STORESCP"), QStringLiteral("-od"), _dir.path(),
                                QString::number(port)},
                               port));
        net_fixtures::Instance in;
        in.patientName = "Shallow^Sent";
        in.patientId = QStringLiteral("SHALLOW");
        in.studyInstanceUID = net_fixtures::newUid();
        in.seriesInstanceUID = net_fixtures::newUid();
        const QString good = net_fixtures::writeInstance(_dir.path() + QStringLiteral("/send"), in);
        ChannelArgs args{{QStringLiteral("serverHost"), QStringLiteral("127.0.0.1")},
                         {QStringLiteral("serverPort"), qint64(port)},
                         {QStringLiteral("aeTitle"), QStringLiteral("VELMORA")},
                         {QStringLiteral("calledAeTitle"), QStringLiteral("STORESCP")}};
        args.append(QStringLiteral("filePaths"), QVariantList{deep, good});
        const QVariantMap reply = PluginHost::instance().call(QStringLiteral("storeFiles"), args).toMap();
        // One success and one failure: the shallow instance went out, the deep one was refused
        // with the reason in errorMessage.
        QCOMPARE(reply.value(QStringLiteral("successCount")), QVariant(qint64(1)));
        QCOMPARE(reply.value(QStringLiteral("failCount")), QVariant(qint64(1)));
        QVERIFY2(reply.value(QStringLiteral("errorMessage")).toString().contains(QStringLiteral("nests sequences")),
                 qPrintable(reply.value(QStringLiteral("errorMessage")).toString()));
    }
};

QTEST_GUILESS_MAIN(TestNestingGuard)
#include "tst_nesting_guard.moc"
