/*
 * Lays out a list view's rows itself, turning a delegate's row parts into presses, taps and long
 * presses for the classes built on it. Heights live in m_heights (-1 while not measured) and row
 * tops in m_tops, rebuilt lazily whenever m_topsStale is set; every reader first calls
 * matchRowCount() so the vector's size follows the model's. Rows in view are measured just before
 * painting, the rest by a zero-interval timer in batches of rowsPerBatch, and unmeasured rows
 * count at the first measured height. A change of heights takes a Place (the top row and how far
 * past its top) beforehand and restores it afterwards, with m_keepingPlace making that scroll a
 * repaint. A press runs from mousePressEvent to mouseReleaseEvent through m_pressRow, m_pressPart,
 * m_pressPos and m_held, and endPress() clears it.
 */
#include "pages/gallery/kit/row_list_view.h"

#include "shell/drag_scroll.h"
#include "shell/press_gestures.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

RowListView::RowListView(QAbstractItemModel *model, RowDelegate *delegate, QWidget *parent)
    : QListView(parent), m_delegate(delegate)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    // Parented to the list, the delegate and the model are deleted with it.
    delegate->setParent(this);
    setItemDelegate(delegate);
    model->setParent(this);
    setModel(model);
    // Reached with Tab; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    enableDragScrolling(this);
    // The shell's long press, on the press the list took for a row.
    auto *hold = new TapAndHold(viewport());
    // Only a press recorded on a part the subclass calls holdable counts; m_held then keeps the
    // release from also being a tap.
    connect(hold, &TapAndHold::longPressed, this, [this] {
        if (m_pressRow < 0 || !holdable(m_pressPart)) return;
        m_held = true;
        rowHeld(m_pressRow, m_pressPart);
    });
    // Runs after the model has dropped the rows, so rowsGone compares the heights against the new
    // row count.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &parent, int first, int last) {
        if (!parent.isValid()) rowsGone(first, last);
    });
    // New rows end the press and the hover of the old ones.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        endPress();
        m_delegate->setHover(-1, {});
    });
}

// By default a press waits for a tap or a hold.
bool RowListView::rowPressed(int, int)
{
    return false;
}

bool RowListView::holdable(int) const
{
    return false;
}

void RowListView::rowHeld(int, int) {}

void RowListView::setBottomPadding(int pixels)
{
    m_bottomPadding = pixels;
    updateGeometries();
}

// QListView's own version is skipped, since it sets the scroll range from a layout this class does
// not use.
void RowListView::updateGeometries()
{
    // The list view's own layout is not used: its geometry is this one's.
    QAbstractItemView::updateGeometries();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(24);
    bar->setPageStep(viewport()->height());
    // Example: content 1000 high, padding 40, viewport 600 gives a range of 0 to 440; content
    // shorter than the view gives 0 to 0.
    bar->setRange(0, std::max(0, contentHeight() + m_bottomPadding - viewport()->height()));
}

// ---- the layout ----

void RowListView::reset()
{
    QListView::reset();
    // New rows: every height is measured again.
    forgetHeights();
}

void RowListView::doItemsLayout()
{
    // Catches the heights up with the model's row count, then starts the batches if any row is
    // still unmeasured.
    matchRowCount();
    if (m_unmeasured > 0 && !m_batches.isActive()) m_batches.start(0, this);
    QAbstractItemView::doItemsLayout();
}

void RowListView::forgetHeights()
{
    // fill(-1, n) also resizes to n, so every row becomes unmeasured. The estimate goes back to 0
    // so the next row measured sets it, and the width is recorded so resizeEvent reacts only to a
    // new width.
    m_heights.fill(-1, model() ? model()->rowCount(rootIndex()) : 0);
    m_unmeasured = int(m_heights.size());
    m_topsStale = true;
    m_estimate = 0;
    m_layoutWidth = viewport()->width();
    m_nextBatch = 0;
    if (m_unmeasured > 0) m_batches.start(0, this);
    else m_batches.stop();
}

// Const because it is called from const readers; it changes only mutable members. A size mismatch
// drops every height, measured ones too, while m_estimate stays.
void RowListView::matchRowCount() const
{
    // Rows that came before the layout was told are counted at the estimate.
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (rows == m_heights.size()) return;
    m_heights.fill(-1, rows);
    m_unmeasured = rows;
    m_topsStale = true;
}

// Before any row is measured, the estimate is 0 and unmeasured rows take no height.
int RowListView::heightOf(int row) const
{
    const int h = m_heights.at(row);
    return h >= 0 ? h : m_estimate;
}

// Example: heights {30, -1, 50} with estimate 30 give tops {0, 30, 60, 110}; the last entry is the
// content height.
int RowListView::topOf(int row) const
{
    matchRowCount();
    if (m_topsStale) {
        m_tops.resize(m_heights.size() + 1);
        int y = 0;
        for (int i = 0; i < m_heights.size(); ++i) {
            m_tops[i] = y;
            y += heightOf(i);
        }
        m_tops[m_heights.size()] = y;
        m_topsStale = false;
    }
    return m_tops.at(row);
}

// Searches only the rows' tops, not the end entry, so a y past the content gives the last row and
// a negative y gives row 0.
int RowListView::rowAtY(int y) const
{
    const int rows = int(m_heights.size());
    if (rows == 0) return -1;
    // Called only to rebuild m_tops when stale.
    topOf(0);
    // The last row whose top is at or above y.
    const auto after = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + rows, y);
    // Example: tops {0, 30, 60} and y 45: upper_bound points at index 2, so the row is 1.
    return std::max(0, int(after - m_tops.cbegin()) - 1);
}

void RowListView::measureOne(int row)
{
    // A measured row is not measured again; dataChanged sets it to -1 first when it must be.
    if (m_heights.at(row) >= 0) return;
    const QModelIndex index = model()->index(row, 0, rootIndex());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // A rectangle of the viewport's width and no height, so the delegate gives its height at that
    // width.
    option.rect = QRect(0, 0, viewport()->width(), 0);
    // A negative size hint counts as 0.
    const int h = std::max(0, itemDelegate()->sizeHint(option, index).height());
    m_heights[row] = h;
    // The estimate stays what the first row measured: were it to follow each
    // row, every row not measured above the view would move with it.
    if (m_estimate == 0) m_estimate = h;
    --m_unmeasured;
    m_topsStale = true;
}

// At offset 0, row -1 tells keepPlace to update only the geometry. Example: tops {0, 30, 60} and
// offset 45 give row 1, 15 past.
RowListView::Place RowListView::placeNow() const
{
    const int offset = verticalOffset();
    if (offset <= 0 || m_heights.isEmpty()) return {};
    const int anchor = rowAtY(offset);
    return {anchor, offset - topOf(anchor)};
}

void RowListView::keepPlace(Place place)
{
    updateGeometries();
    if (place.row < 0 || place.row >= m_heights.size()) return;
    // The distance past is clamped inside the row, in case it got shorter: a row now 10 high with
    // past 15 gives top + 9.
    const int value = topOf(place.row) + std::min(place.past, std::max(0, heightOf(place.row) - 1));
    if (value == verticalOffset()) return;
    // Makes scrollContentsBy repaint instead of moving pixels that were laid out under the old
    // heights.
    m_keepingPlace = true;
    verticalScrollBar()->setValue(value);
    m_keepingPlace = false;
}

void RowListView::measure(int first, int last)
{
    matchRowCount();
    last = std::min(last, int(m_heights.size()) - 1);
    if (first > last) return;
    // What is in view keeps its place: the row at the top and how far it is
    // scrolled past.
    const Place place = placeNow();
    for (int row = first; row <= last; ++row) measureOne(row);
    // The batch timer is no longer needed once every row has a height.
    if (isLaidOut()) m_batches.stop();
    keepPlace(place);
}

void RowListView::measureInView()
{
    matchRowCount();
    if (m_heights.isEmpty()) return;
    const int offset = verticalOffset();
    const int bottom = offset + viewport()->height();
    // The loop reads topOf() each time because measuring a row moves the tops of the rows below
    // it.
    int row = rowAtY(offset);
    // Each row measured moves the ones below it: measure until the view is full.
    bool measured = false;
    for (; row < m_heights.size() && topOf(row) < bottom; ++row) {
        if (m_heights.at(row) >= 0) continue;
        measureOne(row);
        measured = true;
    }
    // Measuring starts at the top row, so no row above the view moves and the scroll value needs
    // no correction; only the range changes.
    if (measured) {
        if (isLaidOut()) m_batches.stop();
        updateGeometries();
    }
}

void RowListView::layOutAll()
{
    executeDelayedItemsLayout();
    measure(0, int(m_heights.size()) - 1);
}

void RowListView::timerEvent(QTimerEvent *event)
{
    // Other timers, such as the list view's own, go to the base class.
    if (event->timerId() != m_batches.timerId()) return QListView::timerEvent(event);
    matchRowCount();
    int row = m_nextBatch;
    while (row < m_heights.size() && m_heights.at(row) >= 0) ++row;
    if (row >= m_heights.size()) {
        m_batches.stop();
        return;
    }
    m_nextBatch = row + rowsPerBatch;
    measure(row, m_nextBatch - 1);
}

void RowListView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    // A change of height alone keeps every measured height.
    if (viewport()->width() == m_layoutWidth) return;
    // Heights follow the width; the row at the top stays where it stands.
    const int offset = verticalOffset();
    // Taken before forgetHeights(), while the old tops still hold.
    const int anchor = offset > 0 ? rowAtY(offset) : -1;
    const int past = anchor >= 0 ? offset - topOf(anchor) : 0;
    forgetHeights();
    if (anchor >= 0) {
        // Measured first, the anchor sets the new estimate, so the rows above it count at the
        // anchor's height. Example: anchor row 40 now 80 high puts its top at 3200.
        measureOne(anchor);
        updateGeometries();
        m_keepingPlace = true;
        verticalScrollBar()->setValue(topOf(anchor) + std::min(past, std::max(0, heightOf(anchor) - 1)));
        m_keepingPlace = false;
    }
    measureInView();
    updateGeometries();
    viewport()->update();
}

void RowListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // A change of named roles (the selection, what swipes) keeps the heights;
    // a change of every role may change them. A few rows are measured again
    // at once, the row at the top kept where it stands; many are counted at
    // their old heights until the idle batches reach them.
    if (roles.isEmpty() && topLeft.isValid() && bottomRight.isValid()) {
        // Without roles, the changed rows' heights may no longer hold.
        matchRowCount();
        const int first = topLeft.row();
        const int last = std::min(bottomRight.row(), int(m_heights.size()) - 1);
        // Example: rows 5 to 40 differ by 35, under rowsPerBatch, so they are measured now; rows 0
        // to 500 are left to the batches.
        if (last - first < rowsPerBatch) {
            const Place place = placeNow();
            for (int row = first; row <= last; ++row) {
                // Rows not yet measured are left, as the batches or the paint reach them anyway.
                if (m_heights.at(row) < 0) continue;
                m_heights[row] = -1;
                ++m_unmeasured;
                measureOne(row);
            }
            keepPlace(place);
        } else {
            for (int row = first; row <= last; ++row) {
                if (m_heights.at(row) < 0) continue;
                m_heights[row] = -1;
                ++m_unmeasured;
            }
            m_topsStale = true;
            // Restarts the batches from row 0, since cleared rows can lie before m_nextBatch.
            m_nextBatch = 0;
            if (!m_batches.isActive()) m_batches.start(0, this);
            updateGeometries();
        }
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
}

void RowListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    // Heights are kept only when the vector plus the new rows matches the model; otherwise
    // matchRowCount has already refilled it, or will.
    if (!parent.isValid() && m_heights.size() + (end - start + 1) == model()->rowCount(rootIndex())) {
        m_heights.insert(start, end - start + 1, -1);
        m_unmeasured += end - start + 1;
        m_topsStale = true;
        m_nextBatch = 0;
        if (!m_batches.isActive()) m_batches.start(0, this);
    }
    QListView::rowsInserted(parent, start, end);
    updateGeometries();
}

void RowListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // Recorded before the base class moves the current index off the rows, which could scroll the
    // list.
    if (!parent.isValid()) m_placeBeforeRemoval = {verticalScrollBar()->value(), placeNow(), start, end};
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void RowListView::rowsGone(int first, int last)
{
    // The record is cleared whether or not it is used.
    const std::optional<Removal> removal = std::exchange(m_placeBeforeRemoval, std::nullopt);
    // A vector that no longer matches these rows has already been refilled by matchRowCount.
    if (last >= m_heights.size() || m_heights.size() - (last - first + 1) != model()->rowCount(rootIndex())) return;
    for (int row = first; row <= last; ++row)
        if (m_heights.at(row) < 0) --m_unmeasured;
    m_heights.remove(first, last - first + 1);
    m_topsStale = true;
    m_nextBatch = 0;
    updateGeometries();
    if (!removal || removal->first != first || removal->last != last) return;
    // Rows gone above the view: the rows in view stay where they stand.
    // Otherwise the list stays at its scroll value, as the current row
    // moving off the rows gone would not have it.
    Place place = removal->place;
    // Example: top row 50, 10 past, rows 5–9 removed: the same row, now 45, stays 10 past.
    if (place.row > last) {
        place.row -= last - first + 1;
        keepPlace(place);
    } else {
        verticalScrollBar()->setValue(removal->value);
    }
}

int RowListView::verticalOffset() const
{
    // The offset is the scroll bar's value, in pixels of content.
    return verticalScrollBar()->value();
}

QRect RowListView::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != model()) return {};
    matchRowCount();
    const int row = index.row();
    if (row >= m_heights.size()) return {};
    // Every row is as wide as the viewport; the top is in viewport coordinates.
    return {0, topOf(row) - verticalOffset(), viewport()->width(), heightOf(row)};
}

QModelIndex RowListView::indexAt(const QPoint &point) const
{
    if (!model()) return {};
    matchRowCount();
    const int y = point.y() + verticalOffset();
    // The bottom padding lies beyond contentHeight(), so a point there hits no row.
    if (point.x() < 0 || point.x() >= viewport()->width() || y < 0 || y >= contentHeight()) return {};
    return model()->index(rowAtY(y), 0, rootIndex());
}

void RowListView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.model() != model()) return;
    matchRowCount();
    const int row = index.row();
    if (row >= m_heights.size()) return;
    // Measured first so its own height is exact; rows above it may still count at the estimate.
    measureOne(row);
    updateGeometries();
    const int top = topOf(row), height = heightOf(row), view = viewport()->height();
    const int offset = verticalOffset();
    int value = offset;
    switch (hint) {
    case PositionAtTop: value = top; break;
    case PositionAtBottom: value = top + height - view; break;
    case PositionAtCenter: value = top - (view - height) / 2; break;
    // Example: top 500, height 100, view 300, offset 0 gives 300 (row at the bottom); a row 400
    // high gives 500, its top kept in view.
    case EnsureVisible:
        if (top < offset) value = top;
        else if (top + height > offset + view) value = std::min(top, top + height - view);
        break;
    }
    // The scroll bar clamps a value outside its range, such as a negative one for the first rows.
    verticalScrollBar()->setValue(value);
}

QModelIndex RowListView::moveCursor(CursorAction action, Qt::KeyboardModifiers)
{
    matchRowCount();
    const int rows = int(m_heights.size());
    if (rows == 0) return {};
    const QModelIndex current = currentIndex();
    int row = current.isValid() ? current.row() : -1;
    // With no current row, End chooses the last row and any other key the first.
    if (row < 0) return model()->index(action == MoveEnd ? rows - 1 : 0, 0, rootIndex());
    const int view = std::max(1, viewport()->height());
    switch (action) {
    case MoveUp:
    case MovePrevious: row = std::max(0, row - 1); break;
    case MoveDown:
    case MoveNext: row = std::min(rows - 1, row + 1); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    // The row at one view above the row's bottom. Example: top 1000, height 100, view 600 gives
    // the row at y 500.
    case MovePageUp: row = rowAtY(std::max(0, topOf(row) - view + heightOf(row))); break;
    // The row at the view's last pixel below the row's top, clamped to the content's last pixel.
    case MovePageDown: row = rowAtY(std::min(contentHeight() - 1, topOf(row) + view - 1)); break;
    case MoveLeft:
    // Left and Right keep the row.
    case MoveRight: break;
    }
    return model()->index(row, 0, rootIndex());
}

void RowListView::scrollContentsBy(int dx, int dy)
{
    // A scroll that keeps the rows in view where they stand moves no pixels.
    if (m_keepingPlace) return viewport()->update();
    QAbstractItemView::scrollContentsBy(dx, dy);
}

void RowListView::paintEvent(QPaintEvent *event)
{
    // Runs any pending doItemsLayout first, so the heights match the model before the rows in view
    // are measured.
    executeDelayedItemsLayout();
    measureInView();
    if (m_heights.isEmpty()) return;
    // Set by an Enter event, whose row could not be known until the layout was.
    if (m_enteredAt) {
        m_delegate->setHover(indexAt(*m_enteredAt).row(), *m_enteredAt);
        m_enteredAt.reset();
    }
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    // The ring shows on the current row only after a focus not given by the mouse, or after a key.
    const bool focus = m_ring && (hasFocus() || viewport()->hasFocus()) && current.isValid();
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int offset = verticalOffset();
    // Starts at the row under the top of the dirty area and stops at the first row starting below
    // it.
    for (int row = rowAtY(area.top() + offset); row < m_heights.size(); ++row) {
        const int top = topOf(row) - offset;
        if (top > area.bottom()) break;
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = QRect(0, top, viewport()->width(), heightOf(row));
        // Each row starts from the view's state, since the previous row may have changed it.
        option.state = state;
        // As the list view paints its items: an enabled row in the normal colours.
        if (state & QStyle::State_Enabled) {
            const bool enabled = index.flags() & Qt::ItemIsEnabled;
            if (!enabled) option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(enabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current) option.state |= QStyle::State_HasFocus;
        itemDelegate()->paint(&painter, option, index);
    }
}

QRect RowListView::rowRect(int row)
{
    const QModelIndex index = model()->index(row, 0);
    if (!index.isValid()) return {};
    // Exact places: every row above it measured.
    if (!isLaidOut()) layOutAll();
    scrollTo(index);
    return visualRect(index);
}

void RowListView::endPress()
{
    // With no row, a pending long press and the release do nothing.
    m_pressRow = -1;
    m_pressPart = 0;
    m_held = false;
}

QStyleOptionViewItem RowListView::rowOption(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // In viewport coordinates, as the mouse positions passed to partUnder are.
    option.rect = visualRect(index);
    return option;
}

int RowListView::partUnder(const QModelIndex &index, const QPoint &pos) const
{
    return m_delegate->partUnder(index, rowOption(index), pos);
}

void RowListView::updateRow(int row)
{
    // Row -1, no hover, repaints nothing.
    if (row >= 0) viewport()->update(visualRect(model()->index(row, 0)));
}

void RowListView::mousePressEvent(QMouseEvent *event)
{
    endPress();
    // An ignored press goes on to the parent widget.
    if (event->button() != Qt::LeftButton || busy()) return event->ignore();
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return event->ignore();
    const int part = partUnder(index, at);
    // Part 0 is outside every part of the row, so the press is not the list's.
    if (part == 0) return event->ignore();
    setCurrentIndex(index);
    event->accept();
    // When the subclass handles it at once, no press is recorded, so no tap or hold follows.
    if (rowPressed(index.row(), part)) return;
    m_pressRow = index.row();
    m_pressPart = part;
    m_pressPos = event->position();
}

void RowListView::mouseMoveEvent(QMouseEvent *event)
{
    m_enteredAt.reset();
    const QPoint at = event->position().toPoint();
    const int hovered = indexAt(at).row();
    // The old hover row is repainted when the mouse leaves it; the one under the mouse is
    // repainted at each move, as the lit card depends on the position.
    if (hovered != m_delegate->hoverRow()) updateRow(m_delegate->hoverRow());
    m_delegate->setHover(hovered, at);
    updateRow(hovered);
    // A move is accepted only while the left button holds a press on a row.
    if (m_pressRow < 0 || !(event->buttons() & Qt::LeftButton)) return event->ignore();
    event->accept();
}

void RowListView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressRow < 0 || event->button() != Qt::LeftButton) return event->ignore();
    const int row = m_pressRow;
    const int part = m_pressPart;
    const bool held = m_held;
    const QPointF delta = event->position() - m_pressPos;
    endPress();
    event->accept();
    // A long press already fired, so the release is no tap.
    if (held) return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // Example: a drag distance of 10 and a move of (6, 5) give 11, so no tap.
    if (!index.isValid() || index.row() != row || delta.manhattanLength() >= QApplication::startDragDistance())
        return;
    rowTapped(row, part, partUnder(index, at));
}

void RowListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second press is a press of its own.
    mousePressEvent(event);
}

bool RowListView::event(QEvent *event)
{
    // A focus given by a click hides the ring until a key is pressed.
    if (event->type() == QEvent::FocusIn) m_ring = static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason;
    else if (event->type() == QEvent::KeyPress && !m_ring) {
        m_ring = true;
        viewport()->update();
    }
    return QListView::event(event);
}

bool RowListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave) {
        m_enteredAt.reset();
        // The lit card is repainted without its hover.
        if (m_delegate->hoverRow() >= 0) {
            updateRow(m_delegate->hoverRow());
            m_delegate->setHover(-1, {});
        }
    } else if (event->type() == QEvent::Enter) {
        // A list shown under a still mouse: the card there lights up at the
        // next paint, when its place is known.
        m_enteredAt = viewport()->mapFromGlobal(QCursor::pos());
        viewport()->update();
    }
    return QListView::viewportEvent(event);
}
