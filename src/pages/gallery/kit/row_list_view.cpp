#include "pages/gallery/kit/row_list_view.h"

#include "shell/drag_scroll.h"
#include "shell/press_gestures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <utility>

RowListView::RowListView(QAbstractItemModel *model, RowDelegate *delegate, QWidget *parent)
    : QListView(parent), m_delegate(delegate)
{
    // The model comes last: with rows, a change of scroll mode lays every
    // one of them out at once to find the top row.
    setLayoutMode(QListView::Batched);
    setBatchSize(rowsPerBatch);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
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
    connect(hold, &TapAndHold::longPressed, this, [this] {
        if (m_pressRow < 0 || !holdable(m_pressPart)) return;
        m_held = true;
        rowHeld(m_pressRow, m_pressPart);
    });
    // New rows end the press and the hover of the old ones.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        endPress();
        m_delegate->setHover(-1, {});
    });
}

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

void RowListView::updateGeometries()
{
    QListView::updateGeometries();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(24);
    bar->setRange(0, std::max(0, contentsSize().height() + m_bottomPadding - viewport()->height()));
    if (m_pendingScroll < 0 || !isVisible()) return;
    const int value = std::exchange(m_pendingScroll, -1);
    // The place may lie below the rows laid out so far.
    if (value > bar->maximum()) layOutAll();
    bar->setValue(value);
}

void RowListView::keepScrollOf(const RowListView &previous)
{
    const int value = previous.verticalScrollBar()->value();
    m_pendingScroll = value > 0 ? value : -1;
}

void RowListView::layOutAll()
{
    setLayoutMode(QListView::SinglePass);
    doItemsLayout();
    setLayoutMode(QListView::Batched);
}

QRect RowListView::rowRect(int row)
{
    const QModelIndex index = model()->index(row, 0);
    if (!index.isValid()) return {};
    if (!visualRect(index).isValid()) layOutAll();
    scrollTo(index);
    return visualRect(index);
}

void RowListView::endPress()
{
    m_pressRow = -1;
    m_pressPart = 0;
    m_held = false;
}

QStyleOptionViewItem RowListView::rowOption(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return option;
}

int RowListView::partUnder(const QModelIndex &index, const QPoint &pos) const
{
    return m_delegate->partUnder(index, rowOption(index), pos);
}

void RowListView::updateRow(int row)
{
    if (row >= 0) viewport()->update(visualRect(model()->index(row, 0)));
}

void RowListView::mousePressEvent(QMouseEvent *event)
{
    endPress();
    if (event->button() != Qt::LeftButton || busy()) return event->ignore();
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return event->ignore();
    const int part = partUnder(index, at);
    if (part == 0) return event->ignore();
    setCurrentIndex(index);
    event->accept();
    if (rowPressed(index.row(), part)) return;
    m_pressRow = index.row();
    m_pressPart = part;
    m_pressPos = event->position();
}

void RowListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const int hovered = indexAt(at).row();
    if (hovered != m_delegate->hoverRow()) updateRow(m_delegate->hoverRow());
    m_delegate->setHover(hovered, at);
    updateRow(hovered);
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
    if (held) return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid() || index.row() != row || delta.manhattanLength() >= QApplication::startDragDistance())
        return;
    rowTapped(row, part, partUnder(index, at));
}

void RowListView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second press is a press of its own.
    mousePressEvent(event);
}

bool RowListView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave && m_delegate->hoverRow() >= 0) {
        updateRow(m_delegate->hoverRow());
        m_delegate->setHover(-1, {});
    }
    return QListView::viewportEvent(event);
}
