#pragma once

// The gallery page: one page with three sources. "pacs" browses the
// patients, studies and series of one PACS server; "local" lists the DICOM
// files under "DICOM Downloads"; "pick" hands a chosen file to the viewer.
// The page holds its route values; its state holds everything else.

#include "pages/gallery/gallery_page_model.h"
#include "pages/gallery/kit/gallery_context.h"
#include "pages/gallery/pacs/pacs_browser.h"
#include "shell/app_theme.h"
#include "shell/line_icons.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QFontMetrics>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class DcmtkBridge;
class LazyRowList;
class QFrame;
class QHBoxLayout;
class QToolButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class SwipeRow;
class GalleryPageWidgetState;

class GalleryPageWidget : public QWidget {
    Q_OBJECT
public:
    // Both route values are optional; a missing source means "local".
    GalleryPageWidget(std::optional<QString> source, std::optional<QString> serverId, QWidget *parent = nullptr);
    ~GalleryPageWidget() override;

    const std::optional<QString> source;
    const std::optional<QString> serverId;

    GalleryPageWidgetState *state() const { return m_state; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    GalleryPageWidgetState *m_state = nullptr;
    bool m_firstFrameDone = false;
};

// Everything of the gallery page but its route values: the model, the app
// bar, the body, the PACS browser (its own source) and the local sources.
class GalleryPageWidgetState : public QWidget {
    Q_OBJECT
public:
    explicit GalleryPageWidgetState(GalleryPageWidget *widget);
    ~GalleryPageWidgetState() override;

    GalleryPageWidget *widget() const { return m_widget; }

    void initState();
    // The mode's start, once the first frame is shown.
    void startAfterFirstFrame();
    void dispose();

    // The fields of the page.
    std::unique_ptr<GalleryPageModel> _model;
    DcmtkBridge &_bridge;
    // Local files source.
    QSet<QString> _selectedFiles;
    bool _selectionMode = false;
    QSet<QString> _locallyAnnotatedFiles;
    QSet<QString> _gspsAnnotatedFiles;
    QSet<QString> _gspsFiles;
    // The PACS source, made in initState for the "pacs" mode.
    PacsBrowser *pacs() const { return m_pacs; }

    // Local and pick sources (gallery_local_files.cpp).
    QCoro::Task<> _loadLocalFiles();
    QCoro::Task<> _scanAnnotationBadges(QStringList files);
    std::optional<QVariantMap> _parseJson(const QString &text) const;
    QWidget *_buildLocalGallery();
    LineIcon _getFileIcon(const QString &path) const;
    QString _getDisplayName(const QString &path) const;
    QCoro::Task<> _pickFile();
    void _toggleFileSelection(const QString &path);
    void _selectAllFiles();
    void _exitSelectionMode();
    // The row menu's "Delete" of one file.
    QCoro::Task<> _deleteFile(QString path);
    QCoro::Task<> _deleteSelectedFiles();
    QCoro::Task<> _sendFilesToPacs(QStringList paths);
    // The row menu's "Share / Save to Photos".
    QCoro::Task<> _shareFile(QString path);
    QFrame *appBar() const { return m_appBar; }

    // Applies a change and rebuilds the body.
    template <typename Fn>
    void setState(Fn &&fn)
    {
        std::forward<Fn>(fn)();
        rebuild();
    }
    void rebuild();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildAppBar();
    void restyle();
    // The views the local sources share with the browser (kit/gallery_views.h).
    QWidget *messageView(Glyph glyph, int glyphSize, QColor glyphColour, const QString &text,
                         QColor textColour, QPushButton *button = nullptr);
    QWidget *spinnerView();
    QPushButton *textButton(Glyph glyph, const QString &label);
    // The local sources' app bar and rows (gallery_local_files.cpp).
    void buildLocalAppBar(QHBoxLayout *row, QPushButton *back);
    void refreshLocalAppBar();
    QWidget *localFileRow(const QString &path);

    GalleryPageWidget *m_widget;
    QFrame *m_appBar = nullptr;
    QLabel *m_title = nullptr;
    QVBoxLayout *m_bodyHost = nullptr;
    QPointer<QWidget> m_body;
    GalleryContext m_context;
    PacsBrowser *m_pacs = nullptr;
    bool m_restyling = false;
    // The local list: the newest scan's answer counts; the app bar's parts.
    quint64 m_localGeneration = 0;
    QPointer<QPushButton> m_backButton;
    QPointer<QWidget> m_localActions;
    QPointer<QWidget> m_selectionActions;
    QPointer<QPushButton> m_selectionClose;
    QPointer<QToolButton> m_selectAll;
    QPointer<QToolButton> m_sendSelected;
    QPointer<QToolButton> m_deleteSelected;
};
