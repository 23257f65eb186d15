#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QDialog;
class QWidget;

// Opens the dialog with open() (never exec(), whose nested loop re-enters
// socket and timer callbacks) and waits until it finishes. The caller owns
// the dialog; it must not delete itself on close.
QCoro::Task<int> showDialog(QDialog *dialog);

// A question with a confirming and a cancelling button: true, false, or
// nothing when closed otherwise. Texts are plain. A confirm colour (red for a
// destructive action) paints the confirming button's text.
QCoro::Task<std::optional<bool>> askDialog(QWidget *parent, QString title, QString text, QString confirmLabel,
                                           QString cancelLabel, QColor confirmColour = QColor());
