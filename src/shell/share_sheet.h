#pragma once

// The desktop form of the system's share sheet: a small sheet of our own
// with "Save As…", "Copy" and "Show in Folder", behind one seam so that
// tests record what a page shares instead of showing it.

#include <QCoro/QCoroTask>
#include <QList>
#include <QRect>
#include <QString>

#include <stdexcept>

class QWidget;

struct SharedFile {
    QString path;
    QString mimeType;
    bool operator==(const SharedFile &) const = default;
};

// A share action that failed (the message says why); dismissing the sheet is
// no failure.
class ShareError : public std::runtime_error {
public:
    explicit ShareError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    QString message() const { return m_message; }

private:
    QString m_message;
};

class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    // Offers the files from the rectangle (global coordinates); returns once
    // the user chose and the action ran, or dismissed the sheet. Throws
    // ShareError when the chosen action fails.
    virtual QCoro::Task<> share(QWidget *context, QList<SharedFile> files, QRect origin) = 0;

    // The process-wide sheet: the desktop's unless one was set.
    static ShareSheet *instance();
    // The caller keeps ownership; nullptr goes back to the desktop's.
    static void setInstance(ShareSheet *sheet);
};

// The page's rectangle on screen, or 0, 0, 100, 100 when it has no size yet.
QRect shareOrigin(const QWidget *page);

class DesktopShareSheet : public ShareSheet {
public:
    enum class Action { SaveAs, Copy, ShowInFolder };

    QCoro::Task<> share(QWidget *context, QList<SharedFile> files, QRect origin) override;

    // What each entry does, without the sheet.
    // Asks for a name (documents folder, the file's own name, a filter for its
    // type) and copies the file there through a temporary name, so a failed
    // copy leaves nothing behind.
    static QCoro::Task<> saveAs(QWidget *context, SharedFile file);
    // The files' URLs as text/uri-list, and a JPEG or PNG as the picture too.
    static void copyToClipboard(const QList<SharedFile> &files);
    // The first file's folder through the URL launcher.
    static void showInFolder(const SharedFile &file);
    // Copies source to target through a temporary file beside the target.
    static void copyFile(const QString &source, const QString &target);
};
