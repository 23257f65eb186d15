/*
 * Keeps the process-wide clock in one lazily filled slot; instance() makes a system Clock whenever
 * the slot is empty, which is how setInstance(nullptr) restores it.
 */
#include "services/clock.h"

namespace {
std::unique_ptr<Clock> &current()
{
    static std::unique_ptr<Clock> clock;
    return clock;
}
}  // namespace

QDateTime Clock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

Clock &Clock::instance()
{
    auto &clock = current();
    if (!clock) clock = std::make_unique<Clock>();
    return *clock;
}

void Clock::setInstance(std::unique_ptr<Clock> clock)
{
    current() = std::move(clock);
}
