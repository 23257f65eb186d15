#pragma once

// The widgets of developer mode: the countdown and switch-off messages and
// the "Developer Access" PIN dialog.

#include "services/dev_mode_service.h"

#include <QColor>
#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// The dialog asks for the PIN and has the web service check it. It closes
// with DialogActions::True when the PIN was accepted, False on "Cancel".
class PinDialog : public QDialog {
    Q_OBJECT
public:
    explicit PinDialog(QWidget *parent);

    QLineEdit *field() const { return m_field; }
    QString errorText() const;
    bool checking() const { return m_checking; }

public Q_SLOTS:
    void verify();
    void reject() override;

private:
    void setChecking(bool checking);

    QLineEdit *m_field = nullptr;
    QLabel *m_error = nullptr;
    QProgressBar *m_spinner = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_verify = nullptr;
    bool m_checking = false;
};

class WidgetDevModePrompts : public DevModePrompts {
public:
    static inline const QColor hintColour = QColor::fromRgba(0xFFCE93D8);       // light purple
    static inline const QColor activatedColour = QColor::fromRgba(0xFF673AB7);  // deep purple

    // The one instance, installed on the service by the settings page.
    static WidgetDevModePrompts &instance();

    void showHint(QObject *context, const QString &text) override;
    void showDisabled(QObject *context) override;
    QCoro::Task<bool> showPinDialog(QObject *context) override;
};
