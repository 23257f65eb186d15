#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

// What a page asks the user to choose: existing files to open, or a name to
// save under. The desktop form of the camera, gallery and file pickers.
struct FilePickRequest {
    enum class Kind { OpenOne, OpenMany, Save };
    Kind kind = Kind::OpenOne;
    QString title;
    // Extensions without the dot ("jpg", "png"); empty means any file.
    QStringList extensions;
    // For Save: the suggested file name or path.
    QString suggestedName;
};

// Every file dialog of the program goes through here, so tests script the
// user's choice instead of showing a dialog.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    // The chosen paths; empty when the user cancelled. Save gives at most one.
    virtual QCoro::Task<QStringList> pick(QWidget *parent, FilePickRequest request) = 0;

    // The process-wide picker: the desktop's unless one was set.
    static FilePicker *instance();
    // The caller keeps ownership; nullptr goes back to the desktop's.
    static void setInstance(FilePicker *picker);
};

// QFileDialog opened with open() and awaited.
class DesktopFilePicker : public FilePicker {
public:
    QCoro::Task<QStringList> pick(QWidget *parent, FilePickRequest request) override;
};

// The name filter for a list of extensions, e.g. "Files (*.jpg *.JPG)".
QString nameFilterFor(const QStringList &extensions);

// Shortcuts for the common cases.
QCoro::Task<std::optional<QString>> pickOneFile(QWidget *parent, QString title, QStringList extensions = {});
QCoro::Task<QStringList> pickFiles(QWidget *parent, QString title, QStringList extensions = {});
QCoro::Task<std::optional<QString>> pickSaveFile(QWidget *parent, QString title, QString suggestedName,
                                                 QStringList extensions = {});
