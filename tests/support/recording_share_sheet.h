#pragma once

#include "shell/share_sheet.h"

#include <QList>

// Records what pages share instead of showing a sheet, and can fail like a
// failed action would. Installed while it lives.
class RecordingShareSheet : public ShareSheet {
public:
    struct Request {
        QList<SharedFile> files;
        QRect origin;
    };

    RecordingShareSheet() { ShareSheet::setInstance(this); }
    ~RecordingShareSheet() override { ShareSheet::setInstance(nullptr); }

    const QList<Request> &requests() const { return m_requests; }
    // The next shares throw this message; empty: they succeed.
    void failWith(QString message) { m_failure = std::move(message); }

    QCoro::Task<> share(QWidget *, QList<SharedFile> files, QRect origin) override
    {
        m_requests << Request{files, origin};
        if (!m_failure.isEmpty()) throw ShareError(m_failure);
        co_return;
    }

private:
    QList<Request> m_requests;
    QString m_failure;
};
