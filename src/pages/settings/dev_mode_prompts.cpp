/*
 * Builds the developer-mode PIN dialog and the widget side of the developer-mode prompts.
 * PinDialog sends the trimmed PIN to DevModeService's _verifyPin from a detached coroutine. While
 * it waits, m_checking locks the buttons, Return and Escape; it then closes with a true answer or
 * shows "Invalid PIN". WidgetDevModePrompts turns a QObject context into the widget that shows
 * transient messages, tints the hint and activation messages, and awaits the PIN dialog before
 * deleting it.
 */
#include "pages/settings/dev_mode_prompts.h"

#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/plain_text.h"
#include "shell/transient_message.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// showMessage's result may be null, and then nothing is recoloured.
void tint(TransientMessage *message, const QColor &colour)
{
    if (!message) return;
    QPalette p = message->palette();
    p.setColor(QPalette::Window, colour);
    message->setPalette(p);
}

// Yields null when the context is not a widget; showPinDialog answers false for that, and the
// message calls pass it on to showMessage.
QWidget *widgetOf(QObject *context)
{
    return qobject_cast<QWidget *>(context);
}
}  // namespace

PinDialog::PinDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("pinDialog"));
    setWindowTitle(QStringLiteral("Developer Access"));
    setModal(true);
    setMinimumWidth(340);
    const AppTheme theme = AppTheme::of(parent);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    QLabel *title = plainLabel(QStringLiteral("Developer Access"), this);
    applyTextStyle(title, theme.titleLarge());
    layout->addWidget(title);
    QLabel *text = plainLabel(QStringLiteral("Enter the test PIN to continue."), this);
    applyTextStyle(text, theme.bodyMedium());
    layout->addWidget(text);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("pinField"));
    m_field->setPlaceholderText(QStringLiteral("PIN"));
    m_field->setEchoMode(QLineEdit::Password);
    AppStyle::setLook(m_field, "pinField");
    // These hints only steer an on-screen keyboard; other characters can still be typed.
    m_field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // Return is ignored while a check runs, so one dialog never has two checks in flight.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        if (!m_checking) verify();
    });
    layout->addWidget(m_field);

    m_error = plainLabel(QString(), this);
    m_error->setObjectName(QStringLiteral("pinError"));
    applyTextStyle(m_error, TextStyleHelper::override(theme.bodySmall(), AppColours::alertRed));
    m_error->hide();
    layout->addWidget(m_error);

    m_spinner = new QProgressBar(this);
    // A 0..0 range turns the bar into a busy indicator with no progress value.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(80, 6);
    m_spinner->hide();
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    // Neither button is auto-default, so Return in the field is left to the returnPressed handler
    // instead of also pressing a button.
    m_cancel->setAutoDefault(false);
    m_verify = new QPushButton(QStringLiteral("Verify"), this);
    m_verify->setObjectName(QStringLiteral("verifyButton"));
    m_verify->setAutoDefault(false);
    QPalette filled = m_verify->palette();
    filled.setColor(QPalette::Button, theme.primary());
    filled.setColor(QPalette::ButtonText, Qt::white);
    m_verify->setPalette(filled);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_verify);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, [this] { DialogActions::closeWithFalse(this); });
    connect(m_verify, &QPushButton::clicked, this, &PinDialog::verify);
    m_field->setFocus();
}

QString PinDialog::errorText() const
{
    // A hidden label counts as no error, whatever text it still holds.
    return m_error->isHidden() ? QString() : m_error->text();
}

void PinDialog::reject()
{
    // Escape is the same as "Cancel", except while a check runs.
    if (!m_checking) DialogActions::closeWithFalse(this);
}

void PinDialog::setChecking(bool checking)
{
    // reject() and verify() both read this flag, so Escape and repeated verifies wait for the
    // answer.
    m_checking = checking;
    m_cancel->setEnabled(!checking);
    m_verify->setEnabled(!checking);
    m_spinner->setVisible(checking);
}

void PinDialog::verify()
{
    if (m_checking) return;
    // The last "Invalid PIN" goes away before the new check, so it never shows beside the spinner.
    m_error->clear();
    m_error->hide();
    setChecking(true);
    // The PIN is passed by value and the dialog as a QPointer. If the dialog is deleted while
    // _verifyPin is awaited, the pointer reads null and the answer is dropped.
    [](QPointer<PinDialog> dialog, QString pin) -> QCoro::Task<> {
        const bool accepted = co_await DevModeService::instance()._verifyPin(pin);
        if (!dialog) co_return;
        if (accepted) {
            DialogActions::closeWithTrue(dialog);
            co_return;
        }
        // On rejection the controls come back, and the field keeps its text for another try.
        dialog->setChecking(false);
        dialog->m_error->setText(QStringLiteral("Invalid PIN"));
        dialog->m_error->show();
    }(QPointer<PinDialog>(this), m_field->text().trimmed());
}

WidgetDevModePrompts &WidgetDevModePrompts::instance()
{
    static WidgetDevModePrompts prompts;
    return prompts;
}

void WidgetDevModePrompts::showHint(QObject *context, const QString &text)
{
    // The message is shown in the default colour, then tinted with hintColour.
    tint(showMessage(widgetOf(context), text, MessageColour::Default, 700), hintColour);
}

void WidgetDevModePrompts::showDisabled(QObject *context)
{
    showMessage(widgetOf(context), QStringLiteral("Developer mode disabled"), MessageColour::Grey, 2000);
}

QCoro::Task<bool> WidgetDevModePrompts::showPinDialog(QObject *context)
{
    // A QPointer, because the page may be destroyed while the dialog is open.
    QPointer<QWidget> page(widgetOf(context));
    if (!page) co_return false;
    QPointer<PinDialog> dialog(new PinDialog(page));
    // The dialog is parented to the page and may be deleted with it during this await.
    const int result = co_await showDialog(dialog.data());
    // Released after this turn of the event loop, as the field's controller is.
    if (dialog) dialog->deleteLater();
    // Only an explicit true answer counts; Cancel, Escape or any other result gives false.
    const bool accepted = DialogActions::answerOf(result) == std::optional<bool>(true);
    // The activation message appears only if the page still exists once the dialog has closed.
    if (accepted && page)
        tint(showMessage(page, QStringLiteral("Developer mode activated \u2713"), MessageColour::Default, 2000),
             activatedColour);
    co_return accepted;
}
