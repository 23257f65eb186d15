/*
 * Hosts a page built once for the fold found at construction, then re-reads the fold and emits
 * foldChanged only when it differs. A re-read happens when the source reports a change, when the
 * top-level window resizes, or when this widget resizes while it is itself the window.
 */
#include "plugins/adaptive_viewport/tabletop_builder.h"

#include <QEvent>
#include <QVBoxLayout>

TabletopBuilder::TabletopBuilder(Builder builder, QWidget *parent) : QWidget(parent), m_builder(std::move(builder))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The fold is read before the builder runs, so the page is built for the current posture. A
    // null builder or a null page leaves this widget empty.
    m_fold = FoldPosture::tabletopOf(this);
    if (m_builder) m_page = m_builder(this, m_fold);
    if (m_page) layout->addWidget(m_page);
    connect(&DisplayFeatureSource::instance(), &DisplayFeatureSource::changed, this, &TabletopBuilder::update);
    watchWindow();
}

void TabletopBuilder::update()
{
    const std::optional<TabletopFold> fold = FoldPosture::tabletopOf(this);
    // Optional folds compare by top and bottom edge. An unchanged fold, or no fold before and
    // after, emits nothing.
    if (fold == m_fold) return;
    m_fold = fold;
    Q_EMIT foldChanged(m_fold);
}

void TabletopBuilder::watchWindow()
{
    QWidget *win = window();
    // window() returns this widget while it has no parent. In that case no filter is installed,
    // and event() handles its own resizes.
    if (win == m_watchedWindow) return;
    if (m_watchedWindow && m_watchedWindow != this) m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = win;
    if (win != this) win->installEventFilter(this);
}

bool TabletopBuilder::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize) update();
    return QWidget::eventFilter(watched, event);
}

bool TabletopBuilder::event(QEvent *event)
{
    // A new parent can mean a new top-level window, so the filter moves to it.
    if (event->type() == QEvent::ParentChange) watchWindow();
    if (event->type() == QEvent::Resize && window() == this) update();
    return QWidget::event(event);
}
