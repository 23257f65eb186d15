#pragma once

// The settings page's own dialogs, each opened with open() and awaited.

#include "shell/app_theme.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace SettingsDialogs {
// A dialog with one text field; the text when "Save" was pressed.
QCoro::Task<std::optional<QString>> askText(QWidget *parent, QString title, QString value, QString hint,
                                            bool digits = false);
// "Choose Theme" with the current mode checked; the mode picked, if any.
QCoro::Task<std::optional<ThemeMode>> askTheme(QWidget *parent);
// The diagnostics report, selectable, with "Copy" and "Close".
QCoro::Task<void> showReport(QWidget *parent, QString report);
}  // namespace SettingsDialogs
