// The import's rules without a screen: which files are videos, the values
// an object is filed under at each browsing level, and the messages.

#include "pages/gallery/import_logic.h"

#include <QtTest>

using namespace ImportLogic;

// Registers the value types so they can be used as QTest data columns.
Q_DECLARE_METATYPE(ImportLogic::BrowserSelection)
Q_DECLARE_METATYPE(ImportLogic::FileTags)
Q_DECLARE_METATYPE(ImportLogic::ImportValues)

class TestImportLogic : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void video_data();
    void video();
    void values_data();
    void values();
    void outcomes_andRequery();
};

// Each row pairs a SOP class UID with a transfer syntax UID. The three video SOP classes count as
// video even with an empty syntax. With the CT class, only syntaxes .100 to .108 count.
void TestImportLogic::video_data()
{
    QTest::addColumn<QString>("sopClass");
    QTest::addColumn<QString>("syntax");
    QTest::addColumn<bool>("video");
    const QString ct = QStringLiteral("1.2.840.10008.5.1.4.1.1.2");
    const QString explicitLe = QStringLiteral("1.2.840.10008.1.2.1");
    QTest::newRow("endoscopic") << QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.1.1") << explicitLe << true;
    QTest::newRow("microscopic") << QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.2.1") << explicitLe << true;
    QTest::newRow("photographic") << QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4.1") << QString() << true;
    QTest::newRow("VL photographic image (still)") << QStringLiteral("1.2.840.10008.5.1.4.1.1.77.1.4") << explicitLe
                                                   << false;
    // Adds nine rows, .100 to .108, each expected as video.
    for (int s = 100; s <= 108; ++s)
        QTest::addRow("syntax .%d", s) << ct << QStringLiteral("1.2.840.10008.1.2.4.%1").arg(s) << true;
    QTest::newRow("JPEG baseline") << ct << QStringLiteral("1.2.840.10008.1.2.4.50") << false;
    QTest::newRow("syntax .109") << ct << QStringLiteral("1.2.840.10008.1.2.4.109") << false;
    // ".10" is a prefix of ".100" but must not match, so prefix matching would fail this row.
    QTest::newRow("prefix of .100") << ct << QStringLiteral("1.2.840.10008.1.2.4.10") << false;
    // Error texts passed in place of both UIDs must never count as video.
    QTest::newRow("error texts") << QStringLiteral("Error: cannot read") << QStringLiteral("Error: cannot read") << false;
}

void TestImportLogic::video()
{
    QFETCH(QString, sopClass);
    QFETCH(QString, syntax);
    QFETCH(bool, video);
    QCOMPARE(isVideo(sopClass, syntax), video);
}

void TestImportLogic::values_data()
{
    QTest::addColumn<BrowserSelection>("selection");
    QTest::addColumn<FileTags>("tags");
    QTest::addColumn<ImportValues>("expected");
    const qint64 now = 1765843200123;
    const FileTags none;
    FileTags own;
    own.patientId = QStringLiteral("F-ID");
    own.patientName = QStringLiteral("File^Name");
    own.patientBirthDate = QStringLiteral("19700101");
    own.studyDescription = QStringLiteral("File study");
    own.seriesDescription = QStringLiteral("File series");
    BrowserSelection level0;
    // Fields in order: level, patient id, patient name, study UID, study description, as the
    // expected values below show.
    BrowserSelection level1{1, QStringLiteral("P-1"), QStringLiteral("Doe^Jane"), std::nullopt, std::nullopt};
    // A selected study left over from an earlier visit counts only at level 2.
    BrowserSelection level1WithStudy{1, QStringLiteral("P-1"), QStringLiteral("Doe^Jane"), QStringLiteral("1.2.3"),
                                     QStringLiteral("CT chest")};
    BrowserSelection level2 = level1WithStudy;
    level2.level = 2;
    // The PACS gave no name and no description: the empty text is sent.
    BrowserSelection level2Empty{2, QStringLiteral("P-2"), QString(), QStringLiteral("1.2.4"), QString()};
    // A selection with no patient recorded.
    BrowserSelection level2NoFields{2, std::nullopt, std::nullopt, std::nullopt, std::nullopt};

    // The generated patient id is "IMPORT_" followed by the same millisecond value that values()
    // passes in.
    const QString gen = QStringLiteral("IMPORT_1765843200123");
    // At level 0 with no file values, the id is generated, the name is "Imported", the birth date
    // and study UID are empty, and default descriptions are used.
    QTest::newRow("0, no file values") << level0 << none
                                       << ImportValues{gen, QStringLiteral("Imported"), QString(), QString(),
                                                       QStringLiteral("Imported Study"), QStringLiteral("Imported Series")};
    QTest::newRow("0, file values") << level0 << own
                                    << ImportValues{QStringLiteral("F-ID"), QStringLiteral("File^Name"),
                                                    QStringLiteral("19700101"), QString(), QStringLiteral("File study"),
                                                    QStringLiteral("File series")};
    // At level 0, a leftover selection is ignored and the file's own values are used.
    QTest::newRow("0 with a selection left over") << BrowserSelection{0, QStringLiteral("P-1"), QStringLiteral("X"),
                                                                      QStringLiteral("1.2.3"), QStringLiteral("S")}
                                                  << own
                                                  << ImportValues{QStringLiteral("F-ID"), QStringLiteral("File^Name"),
                                                                  QStringLiteral("19700101"), QString(),
                                                                  QStringLiteral("File study"),
                                                                  QStringLiteral("File series")};
    // At level 1, the patient comes from the selection. The study UID stays empty although the
    // selection holds one.
    QTest::newRow("1, file values") << level1WithStudy << own
                                    << ImportValues{QStringLiteral("P-1"), QStringLiteral("Doe^Jane"),
                                                    QStringLiteral("19700101"), QString(), QStringLiteral("File study"),
                                                    QStringLiteral("File series")};
    QTest::newRow("1, no file values") << level1 << none
                                       << ImportValues{QStringLiteral("P-1"), QStringLiteral("Doe^Jane"), QString(),
                                                       QString(), QStringLiteral("Imported Study"),
                                                       QStringLiteral("Imported Series")};
    // At level 2, the study UID and description come from the selection; only the series
    // description and birth date come from the file.
    QTest::newRow("2, file values") << level2 << own
                                    << ImportValues{QStringLiteral("P-1"), QStringLiteral("Doe^Jane"),
                                                    QStringLiteral("19700101"), QStringLiteral("1.2.3"),
                                                    QStringLiteral("CT chest"), QStringLiteral("File series")};
    // The selection's empty name and description are used as they are; the file's "File^Name" and
    // "File study" are not substituted.
    QTest::newRow("2, raw empty name and description") << level2Empty << own
                                                       << ImportValues{QStringLiteral("P-2"), QString(),
                                                                       QStringLiteral("19700101"), QStringLiteral("1.2.4"),
                                                                       QString(), QStringLiteral("File series")};
    // A file the plug-in cannot read: its error texts are no values.
    const QString error = QStringLiteral("Error: Failed to open file");
    // Seven error texts give the same result as no file values.
    QTest::newRow("0, unreadable file") << level0
                                        << fileTags({error, error, error, error, error, error, error})
                                        << ImportValues{gen, QStringLiteral("Imported"), QString(), QString(),
                                                        QStringLiteral("Imported Study"), QStringLiteral("Imported Series")};
    // Shows the reading order: A, B and C become id, name and birth date; D and E become the study
    // and series descriptions. F and G appear in no compared field.
    QTest::newRow("0, values in reading order")
        << level0
        << fileTags({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                     QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G")})
        << ImportValues{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QString(), QStringLiteral("D"),
                        QStringLiteral("E")};
    // Level 2 with nothing recorded falls back to the same values as level 0 without file values.
    QTest::newRow("2, nothing selected") << level2NoFields << none
                                         << ImportValues{gen, QStringLiteral("Imported"), QString(), QString(),
                                                         QStringLiteral("Imported Study"),
                                                         QStringLiteral("Imported Series")};
}

void TestImportLogic::values()
{
    QFETCH(BrowserSelection, selection);
    QFETCH(FileTags, tags);
    QFETCH(ImportValues, expected);
    const ImportValues got = importValues(selection, tags, 1765843200123);
    QCOMPARE(got.patientId, expected.patientId);
    QCOMPARE(got.patientName, expected.patientName);
    QCOMPARE(got.birthDate, expected.birthDate);
    QCOMPARE(got.studyUid, expected.studyUid);
    QCOMPARE(got.studyDescription, expected.studyDescription);
    QCOMPARE(got.seriesDescription, expected.seriesDescription);
}

void TestImportLogic::outcomes_andRequery()
{
    const QString name = QStringLiteral("Ward %1 PACS");
    const Outcome all = importOutcome(2, 0, name);
    // The "%1" in the server name appears unchanged in the text.
    QCOMPARE(all.text, QStringLiteral("Imported 2 file(s) to Ward %1 PACS"));
    QCOMPARE(all.colour, MessageColour::Green);
    const Outcome none = importOutcome(0, 3, name);
    QCOMPARE(none.text, QStringLiteral("Import failed (3 file(s) could not be processed)"));
    QCOMPARE(none.colour, MessageColour::Red);
    const Outcome some = importOutcome(1, 2, name);
    QCOMPARE(some.text, QStringLiteral("1 imported, 2 failed"));
    QCOMPARE(some.colour, MessageColour::Orange);

    QCOMPARE(videoWorkName(42), QStringLiteral("import_42.mp4"));
    QCOMPARE(frameWorkName(42), QStringLiteral("import_frame_42.jpg"));
    QCOMPARE(imageWorkName(42), QStringLiteral("import_42.jpg"));

    // Level 2 with a study gives Series. Level 1 with a patient gives Studies. Level 2 without a
    // study, level 1 without a patient, and level 0 whatever it holds all give Patients.
    QCOMPARE(requeryFor({2, QStringLiteral("P"), {}, QStringLiteral("1.2"), {}}), Requery::Series);
    QCOMPARE(requeryFor({2, QStringLiteral("P"), {}, std::nullopt, {}}), Requery::Patients);
    QCOMPARE(requeryFor({1, QStringLiteral("P"), {}, QStringLiteral("1.2"), {}}), Requery::Studies);
    QCOMPARE(requeryFor({1, std::nullopt, {}, std::nullopt, {}}), Requery::Patients);
    QCOMPARE(requeryFor({0, QStringLiteral("P"), {}, QStringLiteral("1.2"), {}}), Requery::Patients);
}

QTEST_GUILESS_MAIN(TestImportLogic)
#include "tst_import_logic.moc"
