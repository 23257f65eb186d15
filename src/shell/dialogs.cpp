/*
 * Shows dialogs without a nested event loop. showDialog opens a dialog and suspends the calling
 * coroutine until the dialog finishes or is destroyed, and relays either outcome as one int code.
 * askDialog builds a titled question with a cancelling and a confirming button, wires each button
 * to a DialogActions code, and turns the awaited code into an optional answer.
 */
#include "shell/dialogs.h"

#include "shell/app_theme.h"
#include "shell/dialog_actions.h"
#include "shell/plain_text.h"
#include "shell/result_relay.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


QCoro::Task<int> showDialog(QDialog *dialog)
{
    Q_ASSERT(!dialog->testAttribute(Qt::WA_DeleteOnClose));
    // The relay lives in the coroutine frame and is the context of both connections below, so they
    // are cut when the wait ends.
    ResultRelay relay;
    // QDialog::Rejected is 0, the same value as NoResult, so Escape or reject() reads as no
    // answer.
    QObject::connect(dialog, &QDialog::finished, &relay, [&relay](int code) { Q_EMIT relay.ready(code); });
    // A dialog deleted with its window while open ends the wait with no result.
    QObject::connect(dialog, &QObject::destroyed, &relay,
                     [&relay] { Q_EMIT relay.ready(int(DialogActions::NoResult)); });
    dialog->open();
    const QVariant result = co_await qCoro(&relay, &ResultRelay::ready);
    co_return result.toInt();
}

// The texts are taken by value so the coroutine frame holds its own copies across the suspension.
QCoro::Task<std::optional<bool>> askDialog(QWidget *parent, QString title, QString text, QString confirmLabel,
                                           QString cancelLabel)
{
    // Owned by its parent alone; a parent that goes first takes it along.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setWindowTitle(title);
    const AppTheme theme = AppTheme::of(parent);
    dialog->setMinimumWidth(360);
    auto *layout = new QVBoxLayout(dialog.data());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    QLabel *heading = plainLabel(title, dialog.data());
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    QLabel *body = plainLabel(text, dialog.data());
    body->setWordWrap(true);
    applyTextStyle(body, theme.bodyMedium());
    layout->addWidget(body);

    auto *buttons = new QDialogButtonBox(dialog.data());
    QPushButton *cancel = buttons->addButton(cancelLabel, QDialogButtonBox::RejectRole);
    QPushButton *confirm = buttons->addButton(confirmLabel, QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    confirm->setObjectName(QStringLiteral("confirmButton"));
    // The raw pointer is enough here: each connection has the dialog as its context, so it ends
    // when the dialog is deleted.
    QDialog *raw = dialog.data();
    QObject::connect(cancel, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithFalse(raw); });
    QObject::connect(confirm, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    layout->addWidget(buttons);

    const int result = co_await showDialog(raw);
    // A parent deleted during the wait takes the dialog along and leaves the QPointer null, so
    // nothing is deleted twice.
    if (dialog) dialog->deleteLater();
    co_return DialogActions::answerOf(result);
}
