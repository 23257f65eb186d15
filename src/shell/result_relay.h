#pragma once

#include <QObject>
#include <QVariant>

// Carries a widget's result to a waiting coroutine. QCoro resumes a signal
// wait through a queued call on the signal's object; when that object is a
// dialog or sheet that may be deleted first (with its window), the wait would
// never end. The relay lives in the coroutine and outlives them.
class ResultRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void ready(const QVariant &result);
};
