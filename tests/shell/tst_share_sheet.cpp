// The desktop share sheet: Save As copies the file whole or not at all,
// Copy and Show in Folder reach the clipboard and the launcher, and the
// sheet itself runs the chosen entry.

#include "shell/share_sheet.h"
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "services/standard_folders.h"
#include "shell/url_launcher.h"
#include "support/scripted_file_picker.h"
#include "support/services_test_env.h"

#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {
// Installed through UrlLauncher::setInstance so each launch is recorded. launch returns failure,
// which stays empty (success) until a test sets a message.
class RecordingLauncher : public UrlLauncher {
public:
    QList<QUrl> urls;
    // Empty means the launch succeeds; a message makes the share sheet raise ShareError, as
    // showInFolder's test expects.
    std::optional<QString> failure;
    std::optional<QString> launch(const QUrl &url) override
    {
        urls << url;
        return failure;
    }
};

// Returns the marker <missing> when the file cannot be opened, so a missing file never compares
// equal to expected bytes or to an empty file.
QByteArray contentOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

class TestShareSheet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Each test gets a new services environment and a new file picker. Save prompts are
        // answered from what the test queues with answer; with nothing queued, the second saveAs
        // below writes nothing.
        m_env = std::make_unique<ServicesTestEnv>();
        m_picker = std::make_unique<ScriptedFilePicker>();
        UrlLauncher::setInstance(&m_launcher);
        // Assigning a fresh RecordingLauncher clears the URLs and failure left by the previous
        // test, while the installed pointer still names the same member.
        m_launcher = RecordingLauncher();
        // The name contains a space, and the save suggestion is expected to reuse it.
        m_source = StandardFolders::temporary() + QStringLiteral("/export 1.dcm");
        QFile f(m_source);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4 + (3 << 20) + 3 = 3145735 bytes with distinct first and last bytes, so a copy that
        // stops short or drops an end does not match.
        m_bytes = QByteArray("DICM") + QByteArray(3 << 20, '\x5a') + QByteArray("end");
        f.write(m_bytes);
    }
    void cleanup()
    {
        // Uninstalls the launcher and drops the picker and environment, so the next init starts
        // from nothing.
        UrlLauncher::setInstance(nullptr);
        m_picker.reset();
        m_env.reset();
    }

    void saveAs_copiesWhole_cancelWritesNothing();
    void saveAs_unwritableTarget_failsWithoutPartialFile();
    void copy_putsUrlAndPicture();
    void showInFolder_opensTheFolder_failureIsReported();
    void sheet_runsChosenEntry_dismissIsNoFailure();
    void sheet_pageGoneWhileOpen_endsWithNothingDone();

private:
    std::unique_ptr<ServicesTestEnv> m_env;
    std::unique_ptr<ScriptedFilePicker> m_picker;
    RecordingLauncher m_launcher;
    QString m_source;
    QByteArray m_bytes;
};

void TestShareSheet::saveAs_copiesWhole_cancelWritesNothing()
{
    const QString target = StandardFolders::documents() + QStringLiteral("/saved.dcm");
    m_picker->answer({target});
    syncWait(DesktopShareSheet::saveAs(nullptr, {m_source, QStringLiteral("application/dicom")}));
    QCOMPARE(contentOf(target), m_bytes);
    // The first recorded request comes from the saveAs above. Its suggestion joins the documents
    // folder with the source's file name.
    const FilePickRequest request = m_picker->requests().first();
    QCOMPARE(request.kind, FilePickRequest::Kind::Save);
    QCOMPARE(request.suggestedName, StandardFolders::documents() + QStringLiteral("/export 1.dcm"));
    QVERIFY(request.extensions.contains(QStringLiteral("dcm")));

    // Cancelled: nothing written.
    const QStringList before = QDir(StandardFolders::documents()).entryList(QDir::Files);
    syncWait(DesktopShareSheet::saveAs(nullptr, {m_source, QStringLiteral("application/dicom")}));
    QCOMPARE(QDir(StandardFolders::documents()).entryList(QDir::Files), before);
}

void TestShareSheet::saveAs_unwritableTarget_failsWithoutPartialFile()
{
    // This folder does not exist; the save must fail rather than create it.
    const QString folder = StandardFolders::documents() + QStringLiteral("/gone");
    m_picker->answer({folder + QStringLiteral("/saved.dcm")});
    try {
        syncWait(DesktopShareSheet::saveAs(nullptr, {m_source, QStringLiteral("application/dicom")}));
        QFAIL("no error");
    } catch (const ShareError &e) {
        // The error message must name the target file.
        QVERIFY2(e.message().contains(QStringLiteral("saved.dcm")), qPrintable(e.message()));
    }
    QVERIFY(!QFileInfo::exists(folder));

    // An unreadable source fails too, and leaves the earlier target as it was.
    const QString target = StandardFolders::documents() + QStringLiteral("/kept.dcm");
    QFile f(target);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("earlier");
    f.close();
    // copyFile is called directly with a source that cannot be read. The target must keep its
    // earlier bytes, and no other file may appear beside it.
    QVERIFY_THROWS_EXCEPTION(ShareError, DesktopShareSheet::copyFile(m_source + QStringLiteral(".missing"), target));
    QCOMPARE(contentOf(target), QByteArray("earlier"));
    QCOMPARE(QDir(StandardFolders::documents()).entryList(QDir::Files), QStringList{QStringLiteral("kept.dcm")});
}

void TestShareSheet::copy_putsUrlAndPicture()
{
    // A DICOM file goes onto the clipboard only as a file URL, with no image data.
    DesktopShareSheet::copyToClipboard({{m_source, QStringLiteral("application/dicom")}});
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(m_source)});
    QVERIFY(!data->hasImage());

    const QString png = StandardFolders::temporary() + QStringLiteral("/frame.png");
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(png));
    // A PNG goes on as both its URL and its decoded picture, identified by the 4 by 3 size.
    DesktopShareSheet::copyToClipboard({{png, QStringLiteral("image/png")}});
    data = QGuiApplication::clipboard()->mimeData();
    QCOMPARE(data->urls(), QList<QUrl>{QUrl::fromLocalFile(png)});
    QVERIFY(data->hasImage());
    QCOMPARE(qvariant_cast<QImage>(data->imageData()).size(), QSize(4, 3));
}

void TestShareSheet::showInFolder_opensTheFolder_failureIsReported()
{
    DesktopShareSheet::showInFolder({m_source, QStringLiteral("application/dicom")});
    // Show in Folder launches the file's containing folder, not the file itself.
    QCOMPARE(m_launcher.urls, QList<QUrl>{QUrl::fromLocalFile(StandardFolders::temporary())});
    m_launcher.failure = QStringLiteral("no file manager");
    // When the launcher reports a failure, showInFolder raises ShareError.
    QVERIFY_THROWS_EXCEPTION(ShareError, DesktopShareSheet::showInFolder({m_source, QStringLiteral("application/dicom")}));
}

void TestShareSheet::sheet_runsChosenEntry_dismissIsNoFailure()
{
    QWidget page;
    page.resize(400, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Clearing first means the later clipboard check can only pass through the Copy action.
    QGuiApplication::clipboard()->clear();
    const QList<SharedFile> files{{m_source, QStringLiteral("application/dicom")}};

    // Starts a share, waits for the visible dialog named shareSheet, and checks the three action
    // labels in order. It clicks the matching one, or presses Escape when the label is empty. It
    // then waits for the share to finish, so no sheet is left open for the next call.
    auto choose = [&](const QString &label) {
        bool done = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await ShareSheet::instance()->share(&page, files, shareOrigin(&page));
            done = true;
        };
        // The task is kept as a local until done is set, so the coroutine stays alive while the
        // sheet is open.
        auto task = run();
        QDialog *sheet = nullptr;
        QTRY_VERIFY((sheet = page.findChild<QDialog *>(QStringLiteral("shareSheet"))) && sheet->isVisible());
        QStringList labels;
        for (QPushButton *b : sheet->findChildren<QPushButton *>(QStringLiteral("shareAction"))) {
            labels << b->text();
            if (b->text() == label) b->click();
        }
        QCOMPARE(labels, QStringList({QStringLiteral("Save As\u2026"), QStringLiteral("Copy"),
                                      QStringLiteral("Show in Folder")}));
        if (label.isEmpty()) QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(done);
    };
    choose(QStringLiteral("Copy"));
    QCOMPARE(QGuiApplication::clipboard()->mimeData()->urls(), QList<QUrl>{QUrl::fromLocalFile(m_source)});
    choose(QStringLiteral("Show in Folder"));
    // Copy launches nothing, so the single URL comes from Show in Folder.
    QCOMPARE(m_launcher.urls.size(), 1);
    choose(QString());
    // Dismissing with Escape adds no launch and raises nothing.
    QCOMPARE(m_launcher.urls.size(), 1);
    // None of the actions chosen opened a file prompt.
    QVERIFY(m_picker->requests().isEmpty());
    // With no widget, shareOrigin gives a fixed 100 by 100 rectangle at the origin.
    QCOMPARE(shareOrigin(nullptr), QRect(0, 0, 100, 100));
}

// The sheet goes with the page that opened it; the wait ends and nothing of
// the sheet or the page is touched afterwards.
void TestShareSheet::sheet_pageGoneWhileOpen_endsWithNothingDone()
{
    // Created with new because the test deletes it while the sheet is open.
    auto *page = new QWidget;
    page->resize(400, 300);
    page->show();
    QVERIFY(QTest::qWaitForWindowExposed(page));
    QGuiApplication::clipboard()->clear();
    bool done = false;
    const QList<SharedFile> files{{m_source, QStringLiteral("application/dicom")}};
    auto run = [&]() -> QCoro::Task<> {
        co_await ShareSheet::instance()->share(page, files, shareOrigin(page));
        done = true;
    };
    auto task = run();
    // A QPointer, so the test can see the sheet go when its page is deleted.
    QPointer<QDialog> sheet;
    QTRY_VERIFY((sheet = page->findChild<QDialog *>(QStringLiteral("shareSheet"))) && sheet->isVisible());
    delete page;
    // The sheet must be gone as soon as the page is deleted.
    QVERIFY(!sheet);
    // The share task still finishes after its page is gone.
    QTRY_VERIFY(done);
    QVERIFY(m_picker->requests().isEmpty());
    QVERIFY(m_launcher.urls.isEmpty());
    const QMimeData *clipboard = QGuiApplication::clipboard()->mimeData();
    // The clipboard may hold no data at all, or data without URLs; either shows Copy did not run.
    QVERIFY(!clipboard || !clipboard->hasUrls());
}

QTEST_MAIN(TestShareSheet)
#include "tst_share_sheet.moc"
