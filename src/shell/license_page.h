#pragma once

#include "shell/licenses.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QPixmap>

class QLabel;
class QListWidget;
class QPlainTextEdit;

// The page that lists the licences of the libraries in the program: the
// application's icon, name and version on top, the libraries on the left and
// the chosen one's licence text on the right.
class LicensePage : public QDialog {
    Q_OBJECT
public:
    LicensePage(const QString &applicationName, const QPixmap &applicationIcon, const QString &applicationVersion,
                QWidget *parent = nullptr);

    QListWidget *libraryList() const { return m_list; }
    QString shownText() const;
    const QList<LicenseEntry> &entries() const { return m_entries; }

private:
    void showEntry(int row);

    QList<LicenseEntry> m_entries;
    QListWidget *m_list = nullptr;
    QLabel *m_heading = nullptr;
    QPlainTextEdit *m_text = nullptr;
};

// Opens the licence page over the context's window and waits until it is closed.
QCoro::Task<> showLicensePage(QWidget *context, QString applicationName, QPixmap applicationIcon,
                              QString applicationVersion);

// The picture with rounded corners of the given radius, at the given size.
QPixmap roundedPixmap(const QPixmap &source, int size, int radius);
