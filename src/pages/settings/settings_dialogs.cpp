/*
 * Builds three dialogs for the settings page in code: a one-field text prompt, a theme picker and
 * a diagnostics report. Each runs as a coroutine. It creates a QDialog parented to the given
 * widget and holds it in a QPointer, since the parent can delete it while showDialog is awaited.
 * It reads the dialog's answer only if the dialog still exists, then releases it with deleteLater.
 * dialogColumn adds the vertical layout and title heading that all three start with.
 */
#include "pages/settings/settings_dialogs.h"

#include "pages/settings/settings_logic.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/plain_text.h"
#include "shell/transient_message.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>

namespace {
QVBoxLayout *dialogColumn(QDialog *dialog, const QString &title, const QMargins &margins)
{
    // The theme is taken from the dialog's parent widget.
    const AppTheme theme = AppTheme::of(dialog->parentWidget());
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(margins);
    QLabel *heading = plainLabel(title, dialog);
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    return layout;
}
}  // namespace

namespace SettingsDialogs {

QCoro::Task<std::optional<QString>> askText(QWidget *parent, QString title, QString value, QString hint, bool digits)
{
    QPointer<QDialog> dialog(new QDialog(parent));
    dialog->setObjectName(QStringLiteral("textDialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(340);
    QVBoxLayout *layout = dialogColumn(dialog, title, QMargins(24, 20, 24, 16));
    layout->setSpacing(12);
    auto *field = new QLineEdit(value, dialog);
    field->setObjectName(QStringLiteral("textField"));
    field->setPlaceholderText(hint);
    // The digits hint only guides input methods. The field still takes any text, and that text is
    // returned unchecked.
    if (digits) field->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setStyleSheet(QStringLiteral("QLineEdit { padding: 8px; }"));
    layout->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *save = new QPushButton(QStringLiteral("Save"), dialog);
    save->setObjectName(QStringLiteral("saveButton"));
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);
    // The lambdas use the dialog as their connection context, so Qt drops them when it is
    // destroyed.
    QDialog *raw = dialog.data();
    // Only Save or Return give the True result that makes the field's text the answer; Cancel
    // gives none.
    QObject::connect(cancel, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithoutResult(raw); });
    QObject::connect(save, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    QObject::connect(field, &QLineEdit::returnPressed, raw, [raw] { DialogActions::closeWithTrue(raw); });
    field->setFocus();
    field->selectAll();

    const int result = co_await showDialog(raw);
    std::optional<QString> text;
    // If the dialog was destroyed during the await, field went with it, so text stays empty and
    // nothing is read.
    if (dialog) {
        // An empty field still counts, so Save with no text returns an empty string, not nullopt.
        if (result == DialogActions::True) text = field->text();
        dialog->deleteLater();
    }
    co_return text;
}

QCoro::Task<std::optional<ThemeMode>> askTheme(QWidget *parent)
{
    QPointer<QDialog> dialog(new QDialog(parent));
    dialog->setObjectName(QStringLiteral("themePicker"));
    dialog->setWindowTitle(QStringLiteral("Choose Theme"));
    dialog->setMinimumWidth(300);
    const AppTheme theme = AppTheme::of(parent);
    QVBoxLayout *layout = dialogColumn(dialog, QStringLiteral("Choose Theme"), QMargins(24, 20, 24, 20));
    layout->setSpacing(10);
    // Shared so every radio's lambda writes the same slot, which outlives whichever of them and
    // the coroutine ends last. It stays empty if the dialog closes without a click.
    auto chosen = std::make_shared<std::optional<ThemeMode>>();
    const ThemeMode current = AppTheme::themeMode();
    for (ThemeMode mode : {ThemeMode::System, ThemeMode::Light, ThemeMode::Dark}) {
        auto *radio = new QRadioButton(SettingsLogic::themeLabel(mode), dialog);
        // Clicking the mode that is already checked still emits clicked, so choosing the current
        // theme again returns it rather than nothing.
        radio->setChecked(mode == current);
        applyTextStyle(radio, theme.bodyMedium());
        QDialog *raw = dialog.data();
        QObject::connect(radio, &QRadioButton::clicked, raw, [raw, chosen, mode] {
            *chosen = mode;
            DialogActions::closeWithTrue(raw);
        });
        layout->addWidget(radio);
    }
    // The dialog's own result is not read; only whether a radio has set chosen matters.
    co_await showDialog(dialog.data());
    if (dialog) dialog->deleteLater();
    co_return *chosen;
}

QCoro::Task<void> showReport(QWidget *parent, QString report)
{
    // Lets the Copy handler show its message only while the parent widget still exists.
    QPointer<QWidget> owner(parent);
    QPointer<QDialog> dialog(new QDialog(parent));
    dialog->setObjectName(QStringLiteral("diagnosticsReport"));
    dialog->setWindowTitle(QStringLiteral("Demo Server Diagnostics"));
    QVBoxLayout *layout = dialogColumn(dialog, QStringLiteral("Demo Server Diagnostics"), QMargins(24, 20, 24, 16));
    auto *text = new QPlainTextEdit(report, dialog);
    text->setObjectName(QStringLiteral("reportText"));
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFixedWidth(520);
    text->setMinimumHeight(320);
    QFont mono = text->font();
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    text->setFont(mono);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(QStringLiteral("Copy"), dialog);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto *close = new QPushButton(QStringLiteral("Close"), dialog);
    close->setObjectName(QStringLiteral("closeButton"));
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QDialog *raw = dialog.data();
    // Copies the report string as given, not the edit's contents, which are read-only anyway.
    QObject::connect(copy, &QPushButton::clicked, raw, [owner, report] {
        QGuiApplication::clipboard()->setText(report);
        if (owner) showMessage(owner, QStringLiteral("Diagnostics copied"));
    });
    QObject::connect(close, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithoutResult(raw); });
    // Copy does not close the dialog; only Close or closing the window ends this await.
    co_await showDialog(raw);
    if (dialog) dialog->deleteLater();
}

}  // namespace SettingsDialogs
