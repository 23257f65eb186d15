/*
 * Watches a page for palette changes. When the brightness from AppTheme::of differs from the last
 * one seen, it records the new value and runs the page's restyle and then its refresh callback.
 */
#include "shell/page_skeleton.h"

#include <QEvent>
#include <QWidget>

PageSkeleton::PageSkeleton(QWidget *page, std::function<void()> restyle, std::function<void()> refresh)
    : QObject(page),
      m_page(page),
      m_restyle(std::move(restyle)),
      m_refresh(std::move(refresh)),
      m_brightness(AppTheme::of(page).brightness())
{
    page->installEventFilter(this);
}

void PageSkeleton::themeChanged()
{
    // Restyling can change the page's palette and send another PaletteChange; the flag stops that
    // from starting a nested run.
    if (m_restyling) return;
    m_restyling = true;
    m_brightness = AppTheme::of(m_page).brightness();
    if (m_restyle) m_restyle();
    if (m_refresh) m_refresh();
    m_restyling = false;
}

bool PageSkeleton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_page && !m_restyling
        && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        && AppTheme::of(m_page).brightness() != m_brightness)
        themeChanged();
    // The event is never consumed; the page still receives it.
    return QObject::eventFilter(watched, event);
}
