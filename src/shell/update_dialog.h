#pragma once

#include "services/app_update_checker.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>

class QLabel;
class QPushButton;
class QHBoxLayout;

// The dialog that offers a newer version. It covers its window with a dimmed
// copy of it, and a press outside the card closes it like "Later".
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(const AppUpdateInfo &info, QWidget *context);

    // The address that the pressed action opens once the dialog is closed;
    // empty after "Later" or a close from outside.
    QString chosenUrl() const { return m_chosenUrl; }
    // The action buttons in their order, for tests and keyboard focus.
    QList<QPushButton *> actionButtons() const { return m_actions; }
    QWidget *card() const { return m_card; }

    // A label over a value: "Current version:" and "Latest version:".
    static QWidget *_versionRow(const QString &label, const QString &value, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *addAction(QHBoxLayout *row, const QString &text, const QString &name, const QString &url,
                           bool filled);
    void coverWindow();

    QPointer<QWidget> m_window;
    QWidget *m_card = nullptr;
    QPixmap m_backdrop;
    QList<QPushButton *> m_actions;
    QString m_chosenUrl;
};
