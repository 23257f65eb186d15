#pragma once

#include <optional>

class QDialog;

// The results of the shell's dialogs: the confirming button answers true,
// the cancelling button false, and a plain close (or Escape) nothing.
namespace DialogActions {
enum Code { NoResult = 0, True = 1, False = 2 };

void closeWithTrue(QDialog *dialog);
void closeWithFalse(QDialog *dialog);
void closeWithoutResult(QDialog *dialog);

// The answer that a finished dialog's result code stands for.
std::optional<bool> answerOf(int resultCode);
}
