/*
 * Keeps one shared atomic flag per build id under one mutex. open makes the flag if it is absent
 * and hands out a token that reads it. stop sets the flag only for an id still held, and close
 * forgets the id.
 */
#include "plugins/dcmtk_bridge/native/stop_token.h"

namespace dcmtk_plugin {

BuildStops &BuildStops::instance()
{
    static BuildStops stops;
    return stops;
}

StopToken BuildStops::open(qint64 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<std::atomic<bool>> &flag = m_flags[id];
    if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
    // The token keeps its own reference, so it stays valid after close removes the entry; it
    // simply sees no later stop.
    const std::shared_ptr<std::atomic<bool>> held = flag;
    return StopToken([held] { return held->load(std::memory_order_relaxed); });
}

void BuildStops::stop(qint64 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a build that is known: a stop for one that ended is dropped.
    const auto found = m_flags.constFind(id);
    if (found != m_flags.cend()) found.value()->store(true);
}

void BuildStops::close(qint64 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_flags.remove(id);
}

}  // namespace dcmtk_plugin
