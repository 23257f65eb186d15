/*
 * Splits a widget vertically around a fold given in window coordinates. The upper view fills the
 * space above the fold, the fold band stays empty, and the lower view fills what lies below.
 * tabletopBands does the arithmetic. TabletopLayout feeds it the fold, its own height and its
 * measured top in the window, then places the two views. That top changes whenever any ancestor
 * moves or resizes, so the layout filters events on each ancestor up to its window. It coalesces
 * them into one deferred measurement that relays out only when the top has moved by more than half
 * a pixel.
 */
#include "plugins/adaptive_viewport/tabletop_layout.h"

#include <QEvent>
#include <QTimer>

#include <cmath>

TabletopBands tabletopBands(const TabletopFold &fold, qreal layoutTop, qreal maxHeight, qreal topViewHeight)
{
    TabletopBands bands;
    // isfinite also fails for NaN, so both infinite and NaN heights leave fold and bottom at zero
    // and showBottom false.
    if (!std::isfinite(maxHeight)) {
        bands.top = topViewHeight;
        return bands;
    }
    const qreal height = qMax<qreal>(0, maxHeight);
    // Subtracting layoutTop turns the fold into layout space, and both edges are clamped into [0,
    // height], with the bottom never above the top. Example: fold 500–540, layoutTop 100, height
    // 800 gives top 400, fold 40, bottom 360. A fold at 1000 gives top 800 and no lower view. A
    // fold at 50–80 gives top 0, fold 0 and all 800 to the lower view.
    const qreal foldTop = qBound<qreal>(0, fold.top - layoutTop, height);
    const qreal foldBottom = qBound<qreal>(foldTop, fold.bottom - layoutTop, height);
    bands.top = foldTop;
    bands.fold = foldBottom - foldTop;
    bands.bottom = height - foldBottom;
    bands.showBottom = foldBottom < height;
    return bands;
}

TabletopLayout::TabletopLayout(TabletopFold fold, QWidget *top, QWidget *bottom, QWidget *parent)
    : QWidget(parent), m_fold(fold), m_topView(top), m_bottomView(bottom)
{
    if (m_topView) m_topView->setParent(this);
    if (m_bottomView) m_bottomView->setParent(this);
    // The first layout uses a measured top of 0; the real top comes from a later measurement after
    // a show, move or resize.
    relayout();
    watchAncestors();
}

void TabletopLayout::watchAncestors()
{
    // Filters on the previous chain are removed first, so a reparented layout stops reacting to
    // its old ancestors; QPointer skips any that were already destroyed.
    for (const QPointer<QWidget> &ancestor : std::as_const(m_ancestors))
        if (ancestor) ancestor->removeEventFilter(this);
    m_ancestors.clear();
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_ancestors.append(ancestor);
        // The window itself is watched but nothing above it, since window coordinates end there.
        if (ancestor->isWindow()) break;
    }
}

bool TabletopLayout::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    // An ancestor changing parent changes the chain above it, so the chain is rebuilt before
    // measuring.
    case QEvent::ParentChange:
        watchAncestors();
        scheduleMeasure();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::LayoutRequest:
    case QEvent::Show:
        scheduleMeasure();
        break;
    default:
        break;
    }
    // Events are only observed, never consumed, so the ancestors still handle them.
    return QWidget::eventFilter(watched, event);
}

void TabletopLayout::setFold(TabletopFold fold)
{
    // An unchanged fold returns before relayout, so layoutCount does not grow.
    if (fold == m_fold) return;
    m_fold = fold;
    relayout();
    scheduleMeasure();
}

TabletopBands TabletopLayout::bands() const
{
    return tabletopBands(m_fold, _top, height(), m_topView ? m_topView->sizeHint().height() : 0);
}

void TabletopLayout::relayout()
{
    ++m_layoutCount;
    const TabletopBands b = bands();
    const int w = width();
    // Rounding the sum, not the parts, keeps the lower view's start consistent: top 10.4 and fold
    // 0.4 give topHeight 10 and bottomStart 11.
    const int topHeight = qRound(b.top);
    const int bottomStart = qRound(b.top + b.fold);
    if (m_topView) {
        m_topView->setGeometry(0, 0, w, topHeight);
        m_topView->setVisible(topHeight > 0);
    }
    if (m_bottomView) {
        m_bottomView->setGeometry(0, bottomStart, w, height() - bottomStart);
        m_bottomView->setVisible(b.showBottom);
    }
}

QSize TabletopLayout::sizeHint() const
{
    QSize hint(0, 0);
    for (const QWidget *view : {m_topView.data(), m_bottomView.data()}) {
        if (!view) continue;
        hint.setWidth(qMax(hint.width(), view->sizeHint().width()));
        // An invalid size hint has a negative height, so each height is clamped to 0 before
        // summing; the width is the wider of the two.
        hint.rheight() += qMax(0, view->sizeHint().height());
    }
    return hint;
}

QSize TabletopLayout::minimumSizeHint() const
{
    return {0, 0};
}

void TabletopLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The new height applies at once with the last measured top; a resize can also move the layout
    // in the window, so a measurement follows.
    relayout();
    scheduleMeasure();
}

void TabletopLayout::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    scheduleMeasure();
}

void TabletopLayout::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    scheduleMeasure();
}

bool TabletopLayout::event(QEvent *event)
{
    // This layout's own reparenting changes its ancestor chain, which filters on the old ancestors
    // would not report.
    if (event->type() == QEvent::ParentChange) {
        watchAncestors();
        scheduleMeasure();
    }
    return QWidget::event(event);
}

void TabletopLayout::scheduleMeasure()
{
    // Any number of events before the timer fires yields a single measurement.
    if (m_measureQueued) return;
    m_measureQueued = true;
    // After the frame: the layouts of the parents have placed this one by then.
    QTimer::singleShot(0, this, [this] {
        m_measureQueued = false;
        _measure();
    });
}

void TabletopLayout::_measure()
{
    if (size().isEmpty()) return;
    const qreal top = mapTo(window(), QPoint(0, 0)).y();
    // A shift of at most half a pixel relays out nothing, so layoutCount stays put. Example: last
    // top 120, now 120.4 is skipped; 121 relays out.
    if (std::abs(top - _top) <= 0.5) return;
    _top = top;
    relayout();
}
