#pragma once

#include <QDialog>
#include <QPointer>

class QLabel;

// A modal dialog with a running indicator and a message, for long
// operations. A dialog that is not dismissable ignores Escape and the close
// button; only the operation closes it.
class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    ProgressDialog(QWidget *parent, const QString &message, bool dismissable = false);

    bool dismissable() const { return m_dismissable; }
    void setMessage(const QString &message);
    QString message() const;
    // A second line under the message, small and grey; empty hides it.
    void setDetail(const QString &detail);
    QString detail() const;
    // Closes the dialog whatever its dismissable setting.
    void finish();

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_label = nullptr;
    QLabel *m_detail = nullptr;
    bool m_dismissable;
    bool m_finishing = false;
};

// Closes its progress dialog on every way out of a scope (return, throw).
class ProgressDialogGuard {
public:
    explicit ProgressDialogGuard(ProgressDialog *dialog) : m_dialog(dialog) {}
    ~ProgressDialogGuard();
    ProgressDialogGuard(const ProgressDialogGuard &) = delete;
    ProgressDialogGuard &operator=(const ProgressDialogGuard &) = delete;

private:
    QPointer<ProgressDialog> m_dialog;
};
