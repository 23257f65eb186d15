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

#include <functional>
#include <optional>

class DcmtkBridge;
class QHBoxLayout;
class QWidget;

class PacsImport : public QObject {
    Q_OBJECT
public:
    // What an import reads of the browser, and its refresh.
    struct Hooks {
        std::function<std::optional<PacsServer>()> server;
        // The selection as the PACS gave it, read for each file.
        std::function<ImportLogic::BrowserSelection()> selection;
        std::function<QCoro::Task<>()> applyServerTls;
        // The level shown asked again.
        std::function<void()> requery;
    };

    // A child of the browser: it goes when the browser does.
    PacsImport(const GalleryContext &context, Hooks hooks, QObject *parent);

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
    const Hooks m_hooks;
    DcmtkBridge &_bridge;
};
