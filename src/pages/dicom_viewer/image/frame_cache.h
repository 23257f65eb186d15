#pragma once

// Decoded frames of the file on screen, by frame index, within a byte
// budget. When a store goes over it, the frames farthest from the one shown
// go first, so that a long loop costs at most the budget and the frames
// around the current one stay.

#include <QImage>
#include <QList>
#include <QMap>

#include <optional>

class FrameCache {
public:
    // The build's budget (VELMORA_FRAME_CACHE_MB).
    static qint64 defaultBudgetBytes();

    explicit FrameCache(qint64 budgetBytes = defaultBudgetBytes()) : m_budget(budgetBytes) {}

    bool contains(qint64 frame) const { return m_frames.contains(frame); }
    QImage value(qint64 frame) const { return m_frames.value(frame); }
    bool isEmpty() const { return m_frames.isEmpty(); }
    QList<qint64> keys() const { return m_frames.keys(); }
    qint64 bytes() const { return m_bytes; }
    qint64 budget() const { return m_budget; }

    // Stores the frame, then evicts down to the budget measured from the
    // frame shown (the stored one when none is given). The stored frame
    // itself always stays.
    void insert(qint64 frame, const QImage &image, std::optional<qint64> shown = std::nullopt);
    void clear();

private:
    void evictAround(qint64 shown, qint64 keep);

    QMap<qint64, QImage> m_frames;
    qint64 m_bytes = 0;
    qint64 m_budget;
};
