/*
 * Runs the velmora-plugin program as a separate process and checks what it prints and the status
 * it exits with. The run helper writes the given input to standard input, closes it, and waits for
 * the program to finish. It then keeps the exit code, the raw output and each non-blank output
 * line parsed as a JSON object. Each test slot then checks one rule. An unknown method gives one
 * not-implemented line and exit 1. Each bad input line gets its own bad-input line. Integer and
 * real numbers reach the plug-in as different kinds. Non-object arguments are refused. The image
 * test is skipped when pydicom's sample files are not installed.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QProcess>
#include <QtTest>

// The command-line driver: one JSON line per call, exit status by replies.
class TestVelmoraPluginDriver : public QObject {
    Q_OBJECT

    struct Run {
        // Stays -1 when the program never started, because run then returns a default Run.
        int exitCode = -1;
        QList<QJsonObject> lines;
        QByteArray raw;
    };

    Run run(const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        p.start(QStringLiteral(VELMORA_BIN_DIR "/velmora-plugin"), args);
        // Gives up after 10 s and returns the empty Run, so the tests fail on their exit-code
        // check.
        if (!p.waitForStarted(10000)) return {};
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(30000)) p.kill();
        Run r;
        r.exitCode = p.exitCode();
        r.raw = p.readAllStandardOutput();
        // Blank lines are skipped. A line that is not a JSON object becomes an empty QJsonObject,
        // so the size checks still count it.
        for (const QByteArray &line : r.raw.split('\n'))
            if (!line.trimmed().isEmpty()) r.lines << QJsonDocument::fromJson(line).object();
        return r;
    }

private Q_SLOTS:
    void unknownMethodIsNoReply()
    {
        const Run r = run({QStringLiteral("noSuchMethod"), QStringLiteral("{\"a\": 1}")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.lines.size(), 1);
        QCOMPARE(r.lines[0].value("method").toString(), QStringLiteral("noSuchMethod"));
        QVERIFY(r.lines[0].value("ms").isDouble());
        QCOMPARE(r.lines[0].value("error").toObject().value("code").toString(), QStringLiteral("not-implemented"));
        // Keys come out in the documented order.
        QVERIFY(r.raw.startsWith("{\"method\":\"noSuchMethod\",\"ms\":"));
    }

    void badInputIsReportedPerLine()
    {
        // Four input lines: invalid JSON, an object with no method, a blank line that is skipped,
        // and args given as an array. That makes three bad-input replies, and badLine makes the
        // exit status 1.
        const Run r = run({QStringLiteral("-")}, "not json\n{\"args\": {}}\n\n{\"method\": \"m\", \"args\": [1]}\n");
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.lines.size(), 3);
        for (const auto &line : r.lines)
            QCOMPARE(line.value("error").toObject().value("code").toString(), QStringLiteral("bad-input"));
    }

    // 0 goes out as a whole number and 0.0 as a real, which the plug-in's
    // strict readers tell apart; bytes come back as length and hash.
    void numbersKeepTheirKindAndBytesAreSummarised()
    {
        const QString file = QStringLiteral(PYDICOM_TEST_FILES "/CT_small.dcm");
        if (!QFile::exists(file)) QSKIP("pydicom's test files are not installed");
        const QByteArray whole = "{\"method\": \"extractImage\", \"args\": {\"filePath\": \"" + file.toUtf8() +
                                 "\", \"frameIndex\": 0, \"windowCenter\": 40.5, \"windowWidth\": 400}}\n";
        QByteArray real = whole;
        real.replace("\"frameIndex\": 0,", "\"frameIndex\": 0.0,");
        // The first call sends frameIndex as 0 and succeeds. The second sends 0.0 and gets
        // bad-args. Exit 0 still holds because a platform error counts as a reply.
        const Run r = run({QStringLiteral("-")}, whole + real);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.lines.size(), 2);
        const QJsonObject result = r.lines[0].value("result").toObject();
        QCOMPARE(result.value("width").toInt(), 128);
        // The test expects 16384 bytes of pixel data, that is one byte for each pixel of the 128 x
        // 128 image.
        QCOMPARE(result.value("data").toObject().value("bytes").toInt(), 128 * 128);
        // A SHA-256 digest is 32 bytes, which is 64 hex characters.
        QCOMPARE(result.value("data").toObject().value("sha256").toString().size(), 64);
        QCOMPARE(r.lines[1].value("error").toObject().value("code").toString(), QStringLiteral("bad-args"));
    }

    void badJsonArgumentIsRefused()
    {
        // The reader parses the array, but argsOf accepts only an object, so the program prints
        // bad-input and exits with 1.
        const Run r = run({QStringLiteral("m"), QStringLiteral("[1, 2]")});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.lines.size(), 1);
        QCOMPARE(r.lines[0].value("error").toObject().value("code").toString(), QStringLiteral("bad-input"));
    }
};

QTEST_GUILESS_MAIN(TestVelmoraPluginDriver)
#include "tst_velmora_plugin_driver.moc"
