/*
 * Only one capture receives messages at a time. The constructor points the global at itself and
 * installs a handler that appends every message, of any type, under that capture's mutex. The
 * destructor puts back the handler that was installed before.
 */
#include "support/log_capture.h"

namespace {
LogCapture *g_active = nullptr;
}

LogCapture::LogCapture()
{
    g_active = this;
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    g_active = nullptr;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    // Messages that arrive with no capture active are dropped. No message is passed on to the
    // previous handler.
    if (!g_active) return;
    QMutexLocker lock(&g_active->_mutex);
    g_active->_lines << msg;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&_mutex);
    return _lines;
}

bool LogCapture::contains(const QString &line) const { return lines().contains(line); }

bool LogCapture::containsPrefix(const QString &prefix) const
{
    for (const auto &l : lines())
        if (l.startsWith(prefix)) return true;
    return false;
}

void LogCapture::clear()
{
    QMutexLocker lock(&_mutex);
    _lines.clear();
}
