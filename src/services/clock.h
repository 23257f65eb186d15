#pragma once

// The wall clock. Names of work files, generated ids and record times read it
// through here so that tests can hold time still.

#include <QDateTime>

#include <memory>

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const;
    qint64 millisecondsSinceEpoch() const { return now().toMSecsSinceEpoch(); }

    static Clock &instance();
    // Replaces the process-wide clock; null restores the system clock.
    static void setInstance(std::unique_ptr<Clock> clock);
};

// A clock that stands still until it is set or advanced.
class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
        : _now(std::move(start))
    {
    }
    QDateTime now() const override { return _now; }
    void set(QDateTime t) { _now = std::move(t); }
    void advance(qint64 milliseconds) { _now = _now.addMSecs(milliseconds); }

private:
    QDateTime _now;
};
