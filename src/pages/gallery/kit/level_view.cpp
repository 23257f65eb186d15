/*
 * Turns presses, drags and keys on a LevelModel's rows into opens, button clicks and
 * swipe-to-delete. A drag on a swipeable row moves one offset, kept with the swiped row and handed
 * to the LevelDelegate to paint. A release past dismissFraction of the swipe width calls
 * dismissRow, which slides the row out, awaits the Delete callback and springs it back. While the
 * callback runs, m_asking blocks another dismissal and opening by key.
 */
#include "pages/gallery/kit/level_view.h"

#include "pages/gallery/kit/level_model.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

#include <cmath>

using Part = LevelDelegate::Part;

namespace {
bool isButton(int part)
{
    return Part(part) == Part::Save || Part(part) == Part::View;
}
}  // namespace

LevelView::LevelView(LevelModel *model, QWidget *parent)
    : RowListView(model, new LevelDelegate, parent), m_model(model)
{
    // rowDelegate returns the LevelDelegate passed to RowListView just above, so the cast matches.
    m_delegate = static_cast<LevelDelegate *>(rowDelegate());
    m_animation.setDuration(animationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOffset(value.toReal()); });
    // New rows end any swipe of the old ones.
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        m_animation.stop();
        m_dragging = false;
        m_offset = 0;
        setSwipeRow(-1);
    });
}

bool LevelView::swipeable(int row) const
{
    return m_model->data(m_model->index(row), LevelModel::SwipeableRole).toBool();
}

int LevelView::swipeWidth() const
{
    // At least 1, so the clamp in setOffset and the dismiss threshold keep a range on a zero-width
    // viewport.
    return std::max(1, viewport()->width() - 2 * LevelGeometry::listInset);
}

void LevelView::setSwipeRow(int row)
{
    m_swipeRow = row;
    m_delegate->setSwipe(m_swipeRow, m_offset);
}

void LevelView::setOffset(qreal offset)
{
    // Clamped to [-swipeWidth, 0], so a drag toward the end side leaves the row in place. Only the
    // swiped row's rectangle is repainted.
    m_offset = qBound<qreal>(-swipeWidth(), offset, 0);
    m_delegate->setSwipe(m_swipeRow, m_offset);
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
    // A second dismissal while one is asking is dropped, as is a row out of range or not
    // swipeable.
    if (m_asking || row < 0 || row >= m_model->rowCount() || !swipeable(row)) co_return;
    // The view may be destroyed while the callback runs; self is null then, and nothing after the
    // await touches the view.
    QPointer<LevelView> self(this);
    m_asking = true;
    if (m_swipeRow != row) {
        m_offset = 0;
        setSwipeRow(row);
    }
    animateTo(-swipeWidth());
    if (m_delete) co_await m_delete(row);
    if (!self) co_return;
    m_asking = false;
    // The row springs back whatever the callback did; a deletion shows only when the rows are next
    // set.
    animateTo(0);
}

bool LevelView::rowPressed(int row, int)
{
    m_animation.stop();
    m_dragging = false;
    // A press on another row moves the swipe there and drops the old offset.
    if (m_swipeRow != row) {
        m_offset = 0;
        setSwipeRow(row);
    }
    return false;
}

void LevelView::rowTapped(int row, int pressPart, int releasePart)
{
    // A press on a button counts only when the release lands on the same button. Any other press
    // opens the row when released on some part.
    if (isButton(pressPart)) {
        if (releasePart == pressPart) Q_EMIT buttonClicked(row, Part(pressPart));
    } else if (Part(releasePart) != Part::None) {
        m_openedByKey = false;
        Q_EMIT opened(row);
    }
}

void LevelView::mouseMoveEvent(QMouseEvent *event)
{
    RowListView::mouseMoveEvent(event);
    const int row = pressRow();
    if (row < 0 || !(event->buttons() & Qt::LeftButton)) return;
    // The drag begins once the horizontal move passes the platform's drag distance and outweighs
    // the vertical one, so scrolling does not swipe. From then on the offset is the raw horizontal
    // move.
    const QPointF delta = event->position() - pressPos();
    // A press on a button stays the button's.
    if (!m_dragging && !isButton(pressPart()) && swipeable(row) &&
        std::abs(delta.x()) >= QApplication::startDragDistance() && std::abs(delta.x()) > std::abs(delta.y()))
        m_dragging = true;
    // Only toward the start side.
    if (m_dragging) setOffset(delta.x());
}

void LevelView::mouseReleaseEvent(QMouseEvent *event)
{
    // A release that ends no drag goes to RowListView for taps; a drag's release stops here, so it
    // is not also a tap.
    if (!m_dragging || pressRow() < 0 || event->button() != Qt::LeftButton)
        return RowListView::mouseReleaseEvent(event);
    const int row = pressRow();
    endPress();
    event->accept();
    m_dragging = false;
    // Dismisses at 40% of the swipe width: with swipeWidth 300, a drag of 120 px or more. A
    // shorter drag springs back.
    if (-m_offset >= swipeWidth() * dismissFraction) dismissRow(row);
    else animateTo(0);
}

void LevelView::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (row >= 0 && !m_asking) {
            m_openedByKey = true;
            Q_EMIT opened(row);
        }
        return;
    case Qt::Key_Delete:
        // Delete runs the same dismissal as a swipe, with the same checks.
        if (row >= 0) dismissRow(row);
        return;
    default: break;
    }
    // Other keys, arrows included, go straight to QListView.
    QListView::keyPressEvent(event);
}
