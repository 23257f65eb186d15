/*
 * Tests the shell's small UI pieces: transient messages, question and plain dialogs, progress
 * dialogs and bottom sheets. Each runs against an 800 by 600 window that init shows and cleanup
 * destroys. The asynchronous helpers return tasks that syncWait drives to completion. Each test
 * therefore starts a task, acts on the widget it finds under the window, then waits for the
 * result. Several tests delete the window while something is still open, to check that the wait
 * ends with no result and that nothing is deleted twice.
 */
#include "plugins/dcmtk_bridge/sync_wait.h"
#include "shell/bottom_sheet.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/progress_dialog.h"
#include "shell/transient_message.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <stdexcept>

// Registers MessageColour as a metatype so it can be a data column in message_colours_data.
Q_DECLARE_METATYPE(MessageColour)

class TestUiKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // Each test gets a new exposed window, so dialogs and sheets found with findChild belong
        // to this test only.
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    void cleanup() { m_window.reset(); }

    void message_atBottom_plainText_outlivesPage();
    void message_oneAtATime_andTimesOut();
    void message_colours_data();
    void message_colours();

    void askDialog_answers_data();
    void askDialog_answers();
    void showDialog_deletedWhileOpen_endsWithoutResult();
    void askDialog_parentDeletedWhileOpen_endsWithoutResult();
    void progressDialog_notDismissable_closesOnlyByOperation();
    void progressDialog_dismissable_closesOnEscape();

    void bottomSheet_results();

private:
    std::unique_ptr<QWidget> m_window;
};

void TestUiKit::message_atBottom_plainText_outlivesPage()
{
    auto *page = new QWidget(m_window.get());
    page->show();
    // The text carries markup and an ampersand, to show it is kept and displayed exactly as
    // written.
    TransientMessage *message = showMessage(page, QStringLiteral("<b>Saved</b> & done"));
    QPointer<TransientMessage> guard(message);
    QCOMPARE(message->durationMs(), 4000);
    QCOMPARE(message->text(), QStringLiteral("<b>Saved</b> & done"));
    QCOMPARE(message->findChild<QLabel *>()->textFormat(), Qt::PlainText);
    // The message hangs on the window, not on the page, which is why deleting the page below
    // leaves it alive.
    QCOMPARE(message->parentWidget(), m_window.get());
    QVERIFY(message->geometry().bottom() < m_window->height());
    // The message sits in the lower half of the window, above its bottom edge.
    QVERIFY(message->geometry().top() > m_window->height() / 2);

    delete page;
    // A short wait lets any deferred deletion run before the guard is checked.
    QTest::qWait(10);
    QVERIFY(guard);
    QCOMPARE(TransientMessage::current(m_window.get()), message);

    // It follows the window's size.
    m_window->resize(500, 900);
    // After resizing to 500 by 900, the top must move past 450, half the new height.
    QTRY_VERIFY(message->geometry().top() > 450);
    QVERIFY(message->geometry().right() < 500);
}

void TestUiKit::message_oneAtATime_andTimesOut()
{
    QPointer<TransientMessage> first = showMessage(m_window.get(), QStringLiteral("first"));
    // A second message on the same window removes the first. The second then goes away on its own,
    // after which current returns null.
    QPointer<TransientMessage> second =
        showMessage(m_window.get(), QStringLiteral("second"), MessageColour::Red, 60);
    QTRY_VERIFY(!first);
    QCOMPARE(TransientMessage::current(m_window.get()), second.data());
    QTRY_VERIFY(!second);
    QCOMPARE(TransientMessage::current(m_window.get()), nullptr);
}

void TestUiKit::message_colours_data()
{
    QTest::addColumn<MessageColour>("colour");
    QTest::addColumn<QRgb>("rgba");
    // Expected window colours as opaque ARGB values.
    QTest::newRow("green") << MessageColour::Green << QRgb(0xFF4CAF50);
    QTest::newRow("red") << MessageColour::Red << QRgb(0xFFF44336);
    QTest::newRow("orange") << MessageColour::Orange << QRgb(0xFFFF9800);
    QTest::newRow("grey") << MessageColour::Grey << QRgb(0xFF9E9E9E);
}

void TestUiKit::message_colours()
{
    QFETCH(MessageColour, colour);
    QFETCH(QRgb, rgba);
    TransientMessage *message = showMessage(m_window.get(), QStringLiteral("x"), colour);
    QCOMPARE(message->palette().color(QPalette::Window).rgba(), rgba);
    QCOMPARE(message->colour(), colour);
}

void TestUiKit::askDialog_answers_data()
{
    QTest::addColumn<QString>("how");
    // An empty optional is the answer for Escape, distinct from the false given by Cancel.
    QTest::addColumn<std::optional<bool>>("answer");
    QTest::newRow("confirm") << "confirmButton" << std::optional<bool>(true);
    QTest::newRow("cancel") << "cancelButton" << std::optional<bool>(false);
    QTest::newRow("escape") << "escape" << std::optional<bool>();
}

void TestUiKit::askDialog_answers()
{
    QFETCH(QString, how);
    QFETCH(std::optional<bool>, answer);
    // The question carries markup, to check that every label shows it as plain text.
    auto task = askDialog(m_window.get(), QStringLiteral("Remove Server"), QStringLiteral("Remove <i>PACS</i>?"),
                          QStringLiteral("Remove"), QStringLiteral("Cancel"));
    // The dialog is a child of the window, so findChild finds it right after the call.
    QDialog *dialog = m_window->findChild<QDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    QVERIFY(dialog->isModal());
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    QVERIFY(std::all_of(labels.begin(), labels.end(), [](QLabel *l) { return l->textFormat() == Qt::PlainText; }));
    if (how == QLatin1String("escape"))
        QTest::keyClick(dialog, Qt::Key_Escape);
    else
        dialog->findChild<QPushButton *>(how)->click();
    // syncWait runs events until the task ends and returns its answer.
    QCOMPARE(syncWait(std::move(task)), answer);
    // After answering, no dialog remains under the window.
    QTRY_VERIFY(!m_window->findChild<QDialog *>());
}

void TestUiKit::showDialog_deletedWhileOpen_endsWithoutResult()
{
    auto *dialog = new QDialog(m_window.get());
    auto task = showDialog(dialog);
    QTRY_VERIFY(dialog->isVisible());
    // Deleting the window deletes the dialog with it; the task must still end, with NoResult.
    m_window.reset();
    QCOMPARE(syncWait(std::move(task)), int(DialogActions::NoResult));
}

// The parent takes the dialog with it; the question must not delete it again.
void TestUiKit::askDialog_parentDeletedWhileOpen_endsWithoutResult()
{
    auto task = askDialog(m_window.get(), QStringLiteral("Clear"), QStringLiteral("Clear?"), QStringLiteral("Clear"),
                          QStringLiteral("Cancel"));
    QDialog *dialog = m_window->findChild<QDialog *>();
    QVERIFY(dialog);
    QTRY_VERIFY(dialog->isVisible());
    // The window takes the dialog with it; the question must end with an empty optional and not
    // delete the dialog again.
    m_window.reset();
    QCOMPARE(syncWait(std::move(task)), std::optional<bool>());
}

void TestUiKit::progressDialog_notDismissable_closesOnlyByOperation()
{
    auto *dialog = new ProgressDialog(m_window.get(), QStringLiteral("Downloading series..."));
    QPointer<ProgressDialog> guard(dialog);
    dialog->open();
    QTRY_VERIFY(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close();
    dialog->reject();
    // Escape, close and reject all leave a dialog that is not dismissable still open.
    QVERIFY(dialog->isVisible());

    // The operation's way out closes it, also when it fails.
    try {
        // The guard closes the dialog when it leaves scope, here through the unwinding of the
        // exception.
        ProgressDialogGuard closer(dialog);
        throw std::runtime_error("download failed");
    } catch (const std::runtime_error &) {
    }
    QVERIFY(!dialog->isVisible());
    delete dialog;
}

void TestUiKit::progressDialog_dismissable_closesOnEscape()
{
    // The third argument makes this dialog dismissable, so Escape closes it.
    ProgressDialog dialog(m_window.get(), QStringLiteral("Checking..."), true);
    dialog.open();
    QTRY_VERIFY(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    // Markup in a new message is stored and returned unchanged.
    dialog.setMessage(QStringLiteral("<b>plain</b>"));
    QCOMPARE(dialog.message(), QStringLiteral("<b>plain</b>"));
}

void TestUiKit::bottomSheet_results()
{
    // The content answers with a value.
    auto *content = new QPushButton(QStringLiteral("JPEG"));
    // The content closes its own sheet with the value jpg; BottomSheet::of finds the sheet that
    // holds a widget.
    QObject::connect(content, &QPushButton::clicked, content,
                     [content] { BottomSheet::of(content)->close(QStringLiteral("jpg")); });
    auto chosen = showBottomSheet(m_window.get(), content);
    BottomSheet *sheet = BottomSheet::of(content);
    QVERIFY(sheet);
    QCOMPARE(sheet->geometry(), m_window->rect());
    // The sheet covers the whole window, and its panel reaches the window's bottom edge.
    QCOMPARE(sheet->panel()->geometry().bottom(), m_window->rect().bottom());
    content->click();
    QCOMPARE(syncWait(std::move(chosen)), QVariant(QStringLiteral("jpg")));

    // A click on the dimmed page dismisses with nothing.
    auto dismissed = showBottomSheet(m_window.get(), new QLabel(QStringLiteral("info")));
    sheet = m_window->findChild<BottomSheet *>();
    QTRY_VERIFY(sheet && sheet->isOpen());
    // Point (5, 5) is on the dimmed page near the top-left corner, outside the panel.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(syncWait(std::move(dismissed)).isNull());

    // A sheet that goes with its window ends the wait too.
    auto orphaned = showBottomSheet(m_window.get(), new QLabel(QStringLiteral("gone")));
    // Deleting the window takes the open sheet with it; the wait must end with a null value.
    m_window.reset();
    QVERIFY(syncWait(std::move(orphaned)).isNull());
}

QTEST_MAIN(TestUiKit)
#include "tst_ui_kit.moc"
