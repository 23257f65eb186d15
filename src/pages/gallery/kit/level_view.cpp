#include "pages/gallery/kit/level_view.h"

#include "pages/gallery/kit/level_model.h"
#include "shell/drag_scroll.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <cmath>

LevelView::LevelView(LevelModel *model, QWidget *parent) : QListView(parent), m_model(model)
{
    model->setParent(this);
    setModel(model);
    setItemDelegate(new LevelDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setLayoutMode(QListView::Batched);
    setBatchSize(rowsPerBatch);
    // Reached with Tab; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    viewport()->setAutoFillBackground(false);
    enableDragScrolling(this);
    m_animation.setDuration(animationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOffset(value.toReal()); });
    // New rows end any swipe of the old ones.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_animation.stop();
        m_swipeRow = -1;
        m_offset = 0;
        m_pressRow = -1;
        m_dragging = false;
        m_hoverRow = -1;
    });
}

void LevelView::setBottomPadding(int pixels)
{
    m_bottomPadding = pixels;
    updateGeometries();
}

void LevelView::updateGeometries()
{
    QListView::updateGeometries();
    QScrollBar *bar = verticalScrollBar();
    bar->setSingleStep(24);
    bar->setRange(0, std::max(0, contentsSize().height() + m_bottomPadding - viewport()->height()));
}

void LevelView::layOutAll()
{
    setLayoutMode(QListView::SinglePass);
    doItemsLayout();
    setLayoutMode(QListView::Batched);
}

QRect LevelView::rowRect(int row)
{
    const QModelIndex index = m_model->index(row);
    if (!index.isValid()) return {};
    if (!visualRect(index).isValid()) layOutAll();
    scrollTo(index);
    return visualRect(index);
}

bool LevelView::swipeable(int row) const
{
    return m_model->data(m_model->index(row), LevelModel::SwipeableRole).toBool();
}

int LevelView::swipeWidth() const
{
    return std::max(1, viewport()->width() - 2 * LevelList::listInset);
}

void LevelView::setOffset(qreal offset)
{
    m_offset = qBound<qreal>(-swipeWidth(), offset, 0);
    if (m_swipeRow >= 0) viewport()->update(visualRect(m_model->index(m_swipeRow)));
}

void LevelView::animateTo(qreal offset)
{
    m_animation.stop();
    m_animation.setStartValue(m_offset);
    m_animation.setEndValue(offset);
    m_animation.start();
}

QCoro::Task<> LevelView::dismissRow(int row)
{
    if (m_asking || row < 0 || row >= m_model->rowCount() || !swipeable(row)) co_return;
    QPointer<LevelView> self(this);
    m_asking = true;
    if (m_swipeRow != row) {
        m_swipeRow = row;
        m_offset = 0;
    }
    animateTo(-swipeWidth());
    if (m_delete) co_await m_delete(row);
    if (!self) co_return;
    m_asking = false;
    animateTo(0);
}

void LevelView::mousePressEvent(QMouseEvent *event)
{
    m_pressRow = -1;
    if (event->button() != Qt::LeftButton || m_asking) return event->ignore();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) return event->ignore();
    m_pressPart = LevelDelegate::partAt(*m_model, index.row(), visualRect(index), event->position().toPoint());
    if (m_pressPart == LevelDelegate::Part::None) return event->ignore();
    m_animation.stop();
    m_pressRow = index.row();
    m_pressPos = event->position();
    m_dragging = false;
    if (m_swipeRow != m_pressRow) {
        m_swipeRow = m_pressRow;
        m_offset = 0;
    }
    setCurrentIndex(index);
    event->accept();
}

void LevelView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex hovered = indexAt(event->position().toPoint());
    if (hovered.row() != m_hoverRow && m_hoverRow >= 0) viewport()->update(visualRect(m_model->index(m_hoverRow)));
    m_hoverRow = hovered.row();
    m_hoverPos = event->position().toPoint();
    if (hovered.isValid()) viewport()->update(visualRect(hovered));
    if (m_pressRow < 0 || !(event->buttons() & Qt::LeftButton)) return event->ignore();
    const QPointF delta = event->position() - m_pressPos;
    // A press on a button stays the button's.
    const bool onButton = m_pressPart == LevelDelegate::Part::Save || m_pressPart == LevelDelegate::Part::View;
    if (!m_dragging && !onButton && swipeable(m_pressRow) &&
        std::abs(delta.x()) >= QApplication::startDragDistance() && std::abs(delta.x()) > std::abs(delta.y()))
        m_dragging = true;
    // Only toward the start side.
    if (m_dragging) setOffset(delta.x());
    event->accept();
}

void LevelView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_pressRow < 0 || event->button() != Qt::LeftButton) return event->ignore();
    const int row = m_pressRow;
    m_pressRow = -1;
    event->accept();
    if (!m_dragging) {
        const QPoint at = event->position().toPoint();
        const QPointF delta = event->position() - m_pressPos;
        const QModelIndex index = indexAt(at);
        if (!index.isValid() || index.row() != row || delta.manhattanLength() >= QApplication::startDragDistance())
            return;
        const LevelDelegate::Part part = LevelDelegate::partAt(*m_model, row, visualRect(index), at);
        const bool button = m_pressPart == LevelDelegate::Part::Save || m_pressPart == LevelDelegate::Part::View;
        if (button && part == m_pressPart) Q_EMIT buttonClicked(row, part);
        else if (!button && part != LevelDelegate::Part::None) Q_EMIT opened(row);
        return;
    }
    m_dragging = false;
    if (-m_offset >= swipeWidth() * dismissFraction) dismissRow(row);
    else animateTo(0);
}

bool LevelView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Leave && m_hoverRow >= 0) {
        viewport()->update(visualRect(m_model->index(m_hoverRow)));
        m_hoverRow = -1;
    }
    return QListView::viewportEvent(event);
}

void LevelView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second press is a press of its own, as on the rows' cards.
    mousePressEvent(event);
}

void LevelView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (row >= 0 && !m_asking) Q_EMIT opened(row);
        return;
    case Qt::Key_Delete:
        if (row >= 0) dismissRow(row);
        return;
    default: break;
    }
    QListView::keyPressEvent(event);
}

