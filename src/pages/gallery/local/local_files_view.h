#pragma once

// The gallery page's local files: the DICOM files under "DICOM Downloads"
// with their annotation badges, the selection of several, and viewing,
// sharing, sending to the PACS and deleting them. The page's model holds
// the list, whether a scan runs and its error; the view holds the rest.

#include "pages/gallery/kit/gallery_source.h"
#include "pages/gallery/kit/gallery_views.h"
#include "shell/icons.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class LocalFileList;
class QMenu;
class QStackedWidget;
class QToolButton;

class LocalFilesView : public GallerySource {
    Q_OBJECT
public:
    LocalFilesView(const GalleryContext &context, QObject *parent);
    ~LocalFilesView() override;

    // The source: "Local Files", the refresh and "Open file" actions beside
    // the selection's, the list, and a scan of the folder at the start.
    QString title() const override;
    void buildAppBar(QHBoxLayout *row, QPushButton *back) override;
    QWidget *createBody() override;
    void start() override;
    void refresh() override;
    void restyle() override;

    // The fields of the list: the selection and the three sets the badge
    // scan fills.
    QSet<QString> _selectedFiles;
    bool _selectionMode = false;
    QSet<QString> _locallyAnnotatedFiles;
    QSet<QString> _gspsAnnotatedFiles;
    QSet<QString> _gspsFiles;

    // Scanning and badges.
    QCoro::Task<> _loadLocalFiles();
    QCoro::Task<> _scanAnnotationBadges(QStringList files);
    Icon _getFileIcon(const QString &path) const;
    QString _getDisplayName(const QString &path) const;


    // Selection.
    void _toggleFileSelection(const QString &path);
    void _selectAllFiles();
    void _exitSelectionMode();

    // The row menu's "Delete" of one file.
    QCoro::Task<> _deleteFile(QString path);
    QCoro::Task<> _deleteSelectedFiles();
    QCoro::Task<> _sendFilesToPacs(QStringList paths);
    // The row menu's "Share / Save to Photos".
    QCoro::Task<> _shareFile(QString path);
    // One file for the viewer; nothing chosen closes the page.
    QCoro::Task<> _pickFile();

    // The app bar's local and selection parts, shown by the selection mode.
    void buildLocalAppBar(QHBoxLayout *row, QPushButton *back);
    void refreshLocalAppBar();

private:
    QWidget *page() const { return m_context.page; }
    // A row's menu: view, share, send with an active server, delete.
    void fillRowMenu(QMenu *menu, const QString &path);
    void openViewer(const QString &path);
    template <typename Fn>
    void setState(Fn &&fn)
    {
        m_context.setState(std::forward<Fn>(fn));
    }

    // The newest scan's answer counts.
    quint64 m_localGeneration = 0;
    // The running badge scan's findings so far, until it ends.
    struct ScanSoFar {
        QSet<QString> gspsFiles;
        QSet<QString> locallyAnnotated;
        QSet<QString> gspsAnnotated;
    };
    ScanSoFar m_scanning;
    quint64 m_badgeScanGeneration = 0;
    // The body: the list, or the spinner, the error or the empty view in
    // its place; all made once.
    QWidget *buildList();
    QWidget *buildEmpty();
    QStackedWidget *m_body = nullptr;
    QWidget *m_spinner = nullptr;
    QWidget *m_error = nullptr;
    QWidget *m_empty = nullptr;
    LocalFileList *m_list = nullptr;
    GalleryViews::Themed m_themed;
    QPointer<QPushButton> m_backButton;
    QPointer<QWidget> m_localActions;
    QPointer<QWidget> m_selectionActions;
    QPointer<QPushButton> m_selectionClose;
    QPointer<QToolButton> m_selectAll;
    QPointer<QToolButton> m_sendSelected;
    QPointer<QToolButton> m_deleteSelected;
};
