#pragma once

// The upload page: pictures and videos from the photo, video and file
// pickers, dropped files and the sibling app's captures, a patient and study
// form with pickers that query the PACS, and the run that sends the files.

#include "pages/upload/upload_logic.h"
#include "pages/upload/upload_page_model.h"
#include "services/pacs_server.h"
#include "shell/app_bar.h"
#include "shell/nav/route_parameters.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class DcmtkBridge;
class FilePicker;
class PageSkeleton;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;
class ToggleSwitch;
class UploadPageWidgetState;

// The page view: the seven route values; its state does the work.
class UploadPageWidget : public QWidget {
    Q_OBJECT
public:
    // From the start of a page's set-up to its disposal; kept by the page.
    static int openCount;

    explicit UploadPageWidget(const RouteParameters &params, QWidget *parent = nullptr);
    ~UploadPageWidget() override;

    std::optional<QString> serverId, patientId, patientName, studyInstanceUID, studyDescription,
        seriesInstanceUID, seriesDescription;

    UploadPageWidgetState *state() const { return m_state; }

private:
    UploadPageWidgetState *m_state = nullptr;
};

class UploadPageWidgetState : public QWidget {
    Q_OBJECT
public:
    explicit UploadPageWidgetState(UploadPageWidget *widget);
    ~UploadPageWidgetState() override;

    const UploadPageWidget *widget() const { return m_widget; }
    UploadPageModel &model() { return *_model; }

    QCoro::Task<void> _pickFromGallery();
    QCoro::Task<void> _pickVideoFromGallery();
    QCoro::Task<void> _pickFromFiles();
    void _clearAll();
    void _removeFile(int index);
    QCoro::Task<void> _claimShared();
    QCoro::Task<void> _loadPatients();
    QCoro::Task<void> _loadStudies(QString patientId);
    QCoro::Task<void> _showPatientPicker();
    void _selectPatient(const QVariantMap &row);
    QCoro::Task<void> _showStudyPicker();
    void _selectStudy(const QVariantMap &row);
    QCoro::Task<void> _pickBirthDate();
    // Paths dropped on the page, taken as "Files" takes them.
    void _addDropped(const QStringList &paths);
    QCoro::Task<void> _upload();
    static bool _isVideoFile(const QString &path);

    DcmtkBridge *_bridge = nullptr;
    FilePicker *_imagePicker = nullptr;
    std::optional<PacsServer> _server;
    QList<QVariantMap> _patients;
    QList<QVariantMap> _studies;
    bool _loadingPatients = false;
    bool _loadingStudies = false;
    std::optional<QString> _selectedPatientId;
    std::optional<QString> _selectedStudyUid;
    QMetaObject::Connection _inboxSubscription;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void restyle();
    void refresh();
    void rebuildStrip();
    void appendFiles(const QStringList &paths, bool skipDuplicates);
    QCoro::Task<void> _loadThumbnail(QString path);
    QWidget *makeField(QLineEdit *field, const QString &label, const QString &hint, int icon, QWidget *trailing);
    QCoro::Task<std::optional<bool>> _confirmDemoServer();
    QCoro::Task<void> _showSummary(QString title, QStringList lines);
    QCoro::Task<void> _runMultiframe(PacsServer server, UploadLogic::RunValues values);
    QCoro::Task<void> _runPerFile(PacsServer server, UploadLogic::RunValues values);

    UploadPageWidget *m_widget;
    std::unique_ptr<UploadPageModel> _model;
    // Newest patient and study queries; an older answer is dropped.
    int m_patientsGeneration = 0;
    int m_studiesGeneration = 0;
    // The run's position in the list; moved back by removals before it.
    int m_runPosition = -1;
    bool m_writingFields = false;
    PageSkeleton *m_skeleton = nullptr;
    QHash<QString, QImage> m_thumbnails;  // a null image: cannot be shown
    QSet<QString> m_thumbnailsLoading;

    AppBar m_bar;
    QToolButton *m_clearAll = nullptr;
    QWidget *m_emptyCard = nullptr;
    QWidget *m_filesBlock = nullptr;
    QLabel *m_filesCount = nullptr;
    QScrollArea *m_stripScroll = nullptr;
    QHBoxLayout *m_strip = nullptr;
    QList<QWidget *> m_pickerCards;
    QToolButton *m_patientSearch = nullptr;
    QWidget *m_patientSpinner = nullptr;
    QToolButton *m_studySearch = nullptr;
    QWidget *m_studySpinner = nullptr;
    QToolButton *m_birthClear = nullptr;
    QWidget *m_multiframeRow = nullptr;
    ToggleSwitch *m_multiframeSwitch = nullptr;
    QLabel *m_multiframeTitle = nullptr;
    QLabel *m_multiframeSubtitle = nullptr;
    QPushButton *m_uploadButton = nullptr;
    QLabel *m_uploadIcon = nullptr;
    QWidget *m_uploadSpinner = nullptr;
    QLabel *m_uploadText = nullptr;
    QProgressBar *m_progress = nullptr;
    QList<QLabel *> m_fieldLabels;
    QList<QLabel *> m_fieldIcons;
};
