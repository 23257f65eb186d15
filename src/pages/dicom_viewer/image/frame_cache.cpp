/*
 * Stores decoded frames while keeping a running byte total in step with the map. Replacing a frame
 * first subtracts the old image's bytes. Eviction then repeatedly scans all keys for the frame
 * farthest from the one shown, skipping the frame just stored. It stops once the total fits the
 * budget or a single frame remains.
 */
#include "pages/dicom_viewer/image/frame_cache.h"

#include <cstdlib>

#ifndef VELMORA_FRAME_CACHE_MB
#define VELMORA_FRAME_CACHE_MB 512
#endif

qint64 FrameCache::defaultBudgetBytes()
{
    return qint64(VELMORA_FRAME_CACHE_MB) * 1024 * 1024;
}

void FrameCache::insert(qint64 frame, const QImage &image, std::optional<qint64> shown)
{
    auto it = m_frames.find(frame);
    if (it != m_frames.end()) {
        m_bytes -= it->sizeInBytes();
        *it = image;
    } else {
        m_frames.insert(frame, image);
    }
    m_bytes += image.sizeInBytes();
    evictAround(shown.value_or(frame), frame);
}

void FrameCache::clear()
{
    m_frames.clear();
    m_bytes = 0;
}

void FrameCache::evictAround(qint64 shown, qint64 keep)
{
    // A single frame larger than the budget stays, so bytes() can exceed budget().
    while (m_bytes > m_budget && m_frames.size() > 1) {
        // On equal distance the frame behind goes: cine plays forwards.
        std::optional<qint64> victim;
        for (auto it = m_frames.keyBegin(); it != m_frames.keyEnd(); ++it)
            if (*it != keep && (!victim || std::llabs(*it - shown) > std::llabs(*victim - shown))) victim = *it;
        m_bytes -= m_frames.value(*victim).sizeInBytes();
        m_frames.remove(*victim);
    }
}
