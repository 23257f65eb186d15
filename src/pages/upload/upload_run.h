#pragma once

// The upload page's run: the multi-frame switch, the Upload button with its
// progress, and the run it starts (checks, the demo-server question, the
// per-file or multi-frame road, the result).

#include "pages/upload/upload_logic.h"
#include "pages/upload/upload_section.h"
#include "services/pacs_server.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class UploadForm;
class ToggleSwitch;
class UploadSpinner;

class UploadRun : public UploadSection {
    Q_OBJECT
public:
    // The run reads the form's values as it starts.
    UploadRun(const UploadContext &context, const UploadForm &form, QWidget *parent);

    void restyle(const AppTheme &theme) override;
    void refresh() override;
    // The list changed under a run: its position follows, so no file is
    // skipped or sent twice.
    void fileRemoved(int index);
    void filesCleared();

    QCoro::Task<void> _upload();

Q_SIGNALS:
    // A run partly failed: these files reached the server and leave the list.
    void storedLeaveList(const QStringList &stored);

private:
    QWidget *makeMultiframeRow();
    QPushButton *makeUploadButton();
    QProgressBar *makeProgress();
    QCoro::Task<std::optional<bool>> _confirmDemoServer();
    QCoro::Task<void> _showSummary(QString title, QStringList lines, QString footer);
    QCoro::Task<void> _runMultiframe(PacsServer server, UploadLogic::RunValues values);
    QCoro::Task<void> _runPerFile(PacsServer server, UploadLogic::RunValues values);

    const UploadForm &m_form;
    // The run's position in the list; moved back by removals before it.
    int m_runPosition = -1;
    // While a multi-frame run reads its files: the frame of each list entry
    // before the position, and whether the entry being read left the list.
    bool m_readingFrames = false;
    QStringList m_frames;
    bool m_readingDropped = false;
    // Where a retry of the files that failed goes.
    std::optional<UploadLogic::RetryTarget> m_retry;

    QWidget *m_multiframeRow = nullptr;
    ToggleSwitch *m_multiframeSwitch = nullptr;
    QLabel *m_multiframeTitle = nullptr;
    QLabel *m_multiframeSubtitle = nullptr;
    QPushButton *m_uploadButton = nullptr;
    QLabel *m_uploadIcon = nullptr;
    UploadSpinner *m_uploadSpinner = nullptr;
    QLabel *m_uploadText = nullptr;
    QProgressBar *m_progress = nullptr;
};
