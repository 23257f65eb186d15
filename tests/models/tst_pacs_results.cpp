// The upload and retrieve results as the pages read them: one table of
// replies judged by each caller's rule, the texts taken from them, and the
// files a retrieve brought.

#include "models/pacs_results.h"

#include <QTest>

// Every slot builds its reply maps itself, so no state passes between slots, and each row reads
// the same map through all the rules it checks.
class TestPacsResults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is one reply and the three readings it must give. Only a whole number 1 passes all
    // three as a store: the flag true is stored for a run but not for import. Any present success
    // value other than a whole 1 or true counts as a failure for a new patient.
    void successRules_data()
    {
        QTest::addColumn<QVariantMap>("reply");
        QTest::addColumn<bool>("run");
        QTest::addColumn<bool>("import");
        QTest::addColumn<bool>("patientFails");
        const QString ok = QStringLiteral("success"), sop = QStringLiteral("sopInstanceUID");
        QTest::newRow("1") << QVariantMap{{ok, qint64(1)}} << true << true << false;
        QTest::newRow("true") << QVariantMap{{ok, true}} << true << false << false;
        QTest::newRow("0") << QVariantMap{{ok, qint64(0)}} << false << false << true;
        QTest::newRow("false") << QVariantMap{{ok, false}} << false << false << true;
        QTest::newRow("2") << QVariantMap{{ok, qint64(2)}} << false << false << true;
        // The texts "1" and "true" are not stored and fail for a new patient, so the value's type
        // decides and not how it reads.
        QTest::newRow("text 1") << QVariantMap{{ok, QStringLiteral("1")}} << false << false << true;
        QTest::newRow("text true") << QVariantMap{{ok, QStringLiteral("true")}} << false << false << true;
        // A real 1.0 is stored for a run yet still fails for a new patient, so the rules can
        // disagree on one reply.
        QTest::newRow("real 1") << QVariantMap{{ok, 1.0}} << true << false << true;
        QTest::newRow("list") << QVariantMap{{ok, QVariantList{qint64(1)}}} << false << false << true;
        // A null success is neither a store nor a failure, and a UID beside it changes nothing,
        // unlike the absent key below.
        QTest::newRow("none") << QVariantMap{{ok, QVariant()}} << false << false << false;
        QTest::newRow("none with UID") << QVariantMap{{ok, QVariant()}, {sop, "1.2"}} << false << false << false;
        QTest::newRow("false with UID") << QVariantMap{{ok, false}, {sop, "1.2"}} << false << false << true;
        QTest::newRow("0 with UID") << QVariantMap{{ok, qint64(0)}, {sop, "1.2"}} << false << false << true;
        // With success absent, only a non-empty text UID makes the reply stored for a run. An
        // empty text, a number or an error text does not.
        QTest::newRow("absent, UID") << QVariantMap{{sop, "1.2.3"}} << true << false << false;
        QTest::newRow("absent, empty UID") << QVariantMap{{sop, ""}} << false << false << false;
        QTest::newRow("absent, UID a number") << QVariantMap{{sop, qint64(5)}} << false << false << false;
        QTest::newRow("absent, error") << QVariantMap{{"error", "refused"}} << false << false << false;
        QTest::newRow("empty") << QVariantMap() << false << false << false;
    }
    // QTEST compares each reading with the column of the current row that carries the same name.
    void successRules()
    {
        QFETCH(QVariantMap, reply);
        const UploadResult result = UploadResult::from(reply);
        QTEST(result.storedForRun(), "run");
        QTEST(result.storedForImport(), "import");
        QTEST(result.failedForNewPatient(), "patientFails");
    }

    // An absent or null error reads "Unknown error". A list, a map or empty bytes read as empty
    // text, and errorTextOrKind puts their kind's name there instead. An empty text error stays
    // empty in both readings.
    void errorTexts_data()
    {
        QTest::addColumn<QVariantMap>("reply");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("textOrKind");
        const QString e = QStringLiteral("error");
        const QString unknown = QStringLiteral("Unknown error");
        QTest::newRow("absent") << QVariantMap{{"success", false}} << unknown << unknown;
        QTest::newRow("none") << QVariantMap{{e, QVariant()}} << unknown << unknown;
        QTest::newRow("text") << QVariantMap{{e, "Association refused"}} << "Association refused"
                              << "Association refused";
        QTest::newRow("empty text") << QVariantMap{{e, ""}} << "" << "";
        // A whole number, a flag and non-empty bytes turn into their plain text form in both
        // readings.
        QTest::newRow("whole") << QVariantMap{{e, qint64(7)}} << "7" << "7";
        QTest::newRow("flag") << QVariantMap{{e, true}} << "true" << "true";
        QTest::newRow("list") << QVariantMap{{e, QVariantList{"a"}}} << "" << "list";
        QTest::newRow("map") << QVariantMap{{e, QVariantMap{{"a", 1}}}} << "" << "map";
        QTest::newRow("empty bytes") << QVariantMap{{e, QByteArray()}} << "" << "bytes";
        QTest::newRow("bytes") << QVariantMap{{e, QByteArray("abc")}} << "abc" << "abc";
    }
    void errorTexts()
    {
        QFETCH(QVariantMap, reply);
        const UploadResult result = UploadResult::from(reply);
        QTEST(result.errorText(), "text");
        QTEST(result.errorTextOrKind(), "textOrKind");
    }

    // The UIDs and the warning are texts or nothing: a number in their place
    // is no UID for a later picture to join.
    void uidsAndWarning()
    {
        // When all four are texts, each is kept exactly as sent.
        const UploadResult stored = UploadResult::from({{"success", qint64(1)},
                                                        {"sopInstanceUID", "1.2.3.1"},
                                                        {"studyInstanceUID", "1.2.3.10"},
                                                        {"seriesInstanceUID", "1.2.3.20"},
                                                        {"warning", "status 0xB000"}});
        QCOMPARE(stored.sopInstanceUid, QStringLiteral("1.2.3.1"));
        QCOMPARE(stored.studyInstanceUid, QStringLiteral("1.2.3.10"));
        QCOMPARE(stored.seriesInstanceUid, QStringLiteral("1.2.3.20"));
        QCOMPARE(stored.warning, QStringLiteral("status 0xB000"));

        // An absent key, a whole number, a null and an empty text each leave the field empty, so
        // isEmpty cannot tell these cases apart.
        const UploadResult odd = UploadResult::from(
            {{"studyInstanceUID", qint64(10)}, {"seriesInstanceUID", QVariant()}, {"warning", ""}});
        QVERIFY(odd.sopInstanceUid.isEmpty());
        QVERIFY(odd.studyInstanceUid.isEmpty());
        QVERIFY(odd.seriesInstanceUid.isEmpty());
        QVERIFY(odd.warning.isEmpty());
    }

    void receivedFiles()
    {
        // filePath wins over localPath when both are set (/d.dcm, not /e.dcm). An empty filePath
        // falls back to localPath (/c.dcm). A null filePath or an empty row adds nothing, and the
        // order of the rows is kept.
        const QList<QVariantMap> rows{{{"filePath", "/a.dcm"}},
                                      {{"localPath", "/b.dcm"}},
                                      {{"filePath", ""}, {"localPath", "/c.dcm"}},
                                      {{"filePath", "/d.dcm"}, {"localPath", "/e.dcm"}},
                                      {{"filePath", QVariant()}},
                                      {}};
        QCOMPARE(ReceivedFiles::ofGet(rows), (QStringList{"/a.dcm", "/b.dcm", "/c.dcm", "/d.dcm"}));
        QVERIFY(ReceivedFiles::ofGet({}).isEmpty());

        // A C-MOVE names only filePath; what is not a map has no path.
        const QVariantMap moved{{"instances", QVariantList{QVariantMap{{"filePath", "/a.dcm"}},
                                                           QVariantMap{{"localPath", "/b.dcm"}},
                                                           QStringLiteral("/c.dcm"),
                                                           QVariantMap{{"filePath", "/d.dcm"}}}}};
        QCOMPARE(ReceivedFiles::ofMove(moved), (QStringList{"/a.dcm", "/d.dcm"}));
        // An error reply with no instances list gives no files, and neither does an instances
        // value that is a text rather than a list.
        QVERIFY(ReceivedFiles::ofMove({{"error", qint64(1)}, {"errorMessage", "Association rejected"}}).isEmpty());
        QVERIFY(ReceivedFiles::ofMove({{"instances", "/a.dcm"}}).isEmpty());
    }
};

// Runs each private slot in the order it is declared, feeding each test the rows of its _data
// slot.
QTEST_MAIN(TestPacsResults)
#include "tst_pacs_results.moc"
