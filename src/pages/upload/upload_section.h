#pragma once

#include "pages/upload/upload_page_model.h"
#include "services/pacs_server.h"

#include <QString>
#include <QWidget>

#include <optional>

class AppTheme;
class DcmtkBridge;
class FilePicker;
class QVBoxLayout;

// The route's values that the form starts from and the run sends to.
struct UploadRoute {
    std::optional<QString> patientId, patientName, studyInstanceUID, studyDescription, seriesInstanceUID,
        seriesDescription;
};

// What each section is given of the page: its model, the plug-in, the
// picker, the route's values and the page's server (read once as the page
// starts). Sections hold it and never the page.
struct UploadContext {
    UploadPageModel *model = nullptr;
    DcmtkBridge *bridge = nullptr;
    FilePicker *picker = nullptr;
    UploadRoute route;
    const std::optional<PacsServer> *server = nullptr;
};

// A section of the upload page: a column of its own widgets over the page's
// model and server, restyled and refreshed by the page. Any change it makes
// that shows is announced, and the whole page refreshes, since one section
// shows what another changed (the files count is on the Upload button).
class UploadSection : public QWidget {
    Q_OBJECT
public:
    virtual void restyle(const AppTheme &theme) = 0;
    virtual void refresh() = 0;

Q_SIGNALS:
    void changed();

protected:
    UploadSection(const UploadContext &context, QWidget *parent);
    // The section's column, 12 pixels between its parts as between sections.
    QVBoxLayout *column() const { return m_column; }
    UploadPageModel &model() const { return *m_context.model; }
    const std::optional<PacsServer> &server() const { return *m_context.server; }

    const UploadContext m_context;

private:
    QVBoxLayout *m_column;
};
