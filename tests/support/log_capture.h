/*
 * While an instance lives, the text of every Qt message is recorded in a list guarded by a mutex.
 * lines() returns a copy, contains matches a whole line, containsPrefix matches a line's start,
 * and clear empties the list.
 */
#pragma once

// Collects the debug lines written while it lives, from any thread.

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const;
    bool containsPrefix(const QString &prefix) const;
    void clear();

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &);
    QtMessageHandler _previous;
    mutable QMutex _mutex;
    QStringList _lines;
};
