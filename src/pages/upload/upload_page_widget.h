#pragma once

// The upload page: pictures and videos from the photo, video and file
// pickers, dropped files and the sibling app's captures, a patient and study
// form with pickers that query the PACS, and the run that sends the files.
// The state composes three sections: the sources, the form and the run.

#include "pages/upload/upload_page_model.h"
#include "services/pacs_server.h"
#include "shell/app_bar.h"
#include "shell/nav/route_parameters.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class DcmtkBridge;
class FilePicker;
class PageSkeleton;
class QToolButton;
class UploadForm;
class UploadPageWidgetState;
class UploadRun;
class UploadSection;
class UploadSources;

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
    const UploadPageModel &model() const { return *_model; }
    UploadSources &sources() { return *m_sources; }
    UploadForm &form() { return *m_form; }
    UploadRun &run() { return *m_run; }

    DcmtkBridge *_bridge = nullptr;
    FilePicker *_imagePicker = nullptr;
    std::optional<PacsServer> _server;
    QMetaObject::Connection _inboxSubscription;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void build();
    void restyle();
    void refresh();
    QList<UploadSection *> sections() const;

    UploadPageWidget *m_widget;
    std::unique_ptr<UploadPageModel> _model;
    PageSkeleton *m_skeleton = nullptr;

    AppBar m_bar;
    QToolButton *m_clearAll = nullptr;
    UploadSources *m_sources = nullptr;
    UploadForm *m_form = nullptr;
    UploadRun *m_run = nullptr;
};
