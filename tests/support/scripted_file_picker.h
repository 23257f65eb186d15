#pragma once

#include "shell/file_picker.h"

#include <QList>
#include <QQueue>

// Answers each pick with the next scripted choice (nothing chosen when the
// script is empty) and records what was asked. Installed while it lives.
class ScriptedFilePicker : public FilePicker {
public:
    ScriptedFilePicker() { FilePicker::setInstance(this); }
    ~ScriptedFilePicker() override { FilePicker::setInstance(nullptr); }

    void answer(QStringList paths) { m_answers.enqueue(std::move(paths)); }
    const QList<FilePickRequest> &requests() const { return m_requests; }

    QCoro::Task<QStringList> pick(QWidget *, FilePickRequest request) override
    {
        m_requests << request;
        co_return m_answers.isEmpty() ? QStringList() : m_answers.dequeue();
    }

private:
    QQueue<QStringList> m_answers;
    QList<FilePickRequest> m_requests;
};
