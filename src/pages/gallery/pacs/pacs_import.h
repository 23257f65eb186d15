#pragma once

// The PACS browser's import of local files into the PACS it browses: each
// chosen file becomes a new object under the selected patient and study,
// and the level shown is asked again once one is stored.

#include "pages/gallery/import_logic.h"
#include "pages/gallery/kit/gallery_context.h"
#include "services/pacs_server.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class DcmtkBridge;
class PacsBrowser;
class QHBoxLayout;
class QWidget;

class PacsImport : public QObject {
    Q_OBJECT
public:
    // A child of the browser, whose server and selection an import reads.
    PacsImport(const GalleryContext &context, PacsBrowser *browser);

    // The app bar's "Import local file".
    void addImportAction(QHBoxLayout *row);
    QCoro::Task<> _importLocalFileToPacs();

private:
    QWidget *page() const { return m_context.page; }
    // One chosen file as a new object on the server: true when stored.
    QCoro::Task<bool> importOneFile(QString path, QString tempFolder, PacsServer server);
    // The first frame as a JPEG at quality 95, sent with uploadImage.
    QCoro::Task<bool> uploadFrame(QString path, QString jpeg, ImportLogic::ImportValues values,
                                  QString seriesDescription, PacsServer server);

    const GalleryContext &m_context;
    DcmtkBridge &_bridge;
    PacsBrowser *m_browser;  // the parent
};
