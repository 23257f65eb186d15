/*
 * Shows a long list of widget rows by creating widgets only for the rows in view. setRows takes a
 * row count, a height function of row and width, and a builder; measure() turns the heights into
 * cumulative offsets (count + 1 entries, the last the total) at the viewport's width and sets the
 * scroll range. placeRows() finds the rows in view by binary search over the offsets, deletes
 * built widgets outside them, builds the missing ones and positions each. Setting rows or padding,
 * resizing and showing run measure() then placeRows(); a scroll only places.
 */
#include "pages/gallery/lazy_row_list.h"
#include "shell/drag_scroll.h"

#include <QScrollBar>
#include <QWidget>

#include <algorithm>

LazyRowList::LazyRowList(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
    enableDragScrolling(this);
}

void LazyRowList::setRows(int count, Height height, Builder builder)
{
    // Hidden at once and deleted from the event loop.
    for (QWidget *row : std::as_const(m_built)) {
        row->hide();
        row->deleteLater();
    }
    m_built.clear();
    m_count = count;
    m_height = std::move(height);
    m_builder = std::move(builder);
    // A width of -1 forces the next measure() to rebuild the offsets.
    m_measuredWidth = -1;
    m_offsets.clear();
    verticalScrollBar()->setValue(0);
    // A list not yet laid out is measured once it has its width.
    if (!isVisible()) return;
    measure();
    placeRows();
}

void LazyRowList::setBottomPadding(int pixels)
{
    m_bottomPadding = pixels;
    if (!isVisible()) return;
    measure();
    placeRows();
}

int LazyRowList::contentHeight() const
{
    return (m_offsets.isEmpty() ? 0 : m_offsets.last()) + m_bottomPadding;
}

QList<int> LazyRowList::builtRows() const
{
    QList<int> rows = m_built.keys();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void LazyRowList::scrollToRow(int index)
{
    if (index < 0 || index >= m_count) return;
    measure();
    const int top = m_offsets.at(index);
    const int bottom = m_offsets.at(index + 1);
    QScrollBar *bar = verticalScrollBar();
    // Example: row from 900 to 960, value 500, view 400: the bottom passes 900, so the value
    // becomes 560.
    if (top < bar->value()) bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height()) bar->setValue(bottom - viewport()->height());
    placeRows();
}

void LazyRowList::measure()
{
    const int width = viewport()->width();
    // Rebuilt only when the width or the row count changed; otherwise only the scroll range is
    // refreshed.
    if (width != m_measuredWidth || m_offsets.size() != m_count + 1) {
        m_measuredWidth = width;
        m_offsets.resize(m_count + 1);
        int y = 0;
        for (int i = 0; i < m_count; ++i) {
            m_offsets[i] = y;
            // Without a height function each row is 1 high, and a height below 1 counts as 1, so
            // the offsets rise strictly.
            y += m_height ? std::max(1, m_height(i, width)) : 1;
        }
        m_offsets[m_count] = y;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void LazyRowList::placeRows()
{
    if (m_count == 0 || !m_builder || m_offsets.size() != m_count + 1) return;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    // First row whose end lies below the top, last whose start lies above the bottom.
    const int first = int(std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, top) - m_offsets.begin()) - 1;
    const int last = int(std::lower_bound(m_offsets.begin(), m_offsets.end() - 1, bottom) - m_offsets.begin()) - 1;
    const int from = std::max(0, first);
    const int to = std::min(m_count - 1, last);

    // Widgets outside the view are deleted, so only rows in view have widgets.
    for (auto it = m_built.begin(); it != m_built.end();) {
        if (it.key() < from || it.key() > to) {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_built.erase(it);
        } else {
            ++it;
        }
    }
    const int width = viewport()->width();
    for (int i = from; i <= to; ++i) {
        QWidget *row = m_built.value(i, nullptr);
        if (!row) {
            row = m_builder(i);
            // A row the builder gives no widget is skipped and asked for again at the next
            // placement.
            if (!row) continue;
            row->setParent(viewport());
            m_built.insert(i, row);
        }
        // Placed in viewport coordinates, shifted up by the scroll value.
        row->setGeometry(0, m_offsets.at(i) - top, width, m_offsets.at(i + 1) - m_offsets.at(i));
        row->show();
    }
}

void LazyRowList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (!isVisible()) return;
    measure();
    placeRows();
}

void LazyRowList::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    measure();
    placeRows();
}

void LazyRowList::scrollContentsBy(int, int)
{
    // The pixel deltas are not used: each built row is placed again from the scroll value.
    placeRows();
}
