/*
 * Closes a dialog with one of three DialogActions codes and turns a finished dialog's code back
 * into true, false or no answer.
 */
#include "shell/dialog_actions.h"

#include <QDialog>

void DialogActions::closeWithTrue(QDialog *dialog) { dialog->done(True); }
void DialogActions::closeWithFalse(QDialog *dialog) { dialog->done(False); }
void DialogActions::closeWithoutResult(QDialog *dialog) { dialog->done(NoResult); }

std::optional<bool> DialogActions::answerOf(int resultCode)
{
    if (resultCode == True) return true;
    if (resultCode == False) return false;
    return std::nullopt;
}
