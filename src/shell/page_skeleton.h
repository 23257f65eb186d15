#pragma once

// What every page does when the theme changes. The application's style sheet
// recolours the widgets by itself; a page restyles only what it draws or sets
// in code (icons, fonts, palettes), then refreshes what depends on the theme.
// The skeleton watches the page, calls both once per change of theme, and
// ignores the palette changes its own restyle makes.

#include "shell/app_theme.h"

#include <QObject>

#include <functional>

class QWidget;

class PageSkeleton : public QObject {
    Q_OBJECT
public:
    PageSkeleton(QWidget *page, std::function<void()> restyle, std::function<void()> refresh = {});

    // Restyles and refreshes now, as a theme change would (the first build).
    void themeChanged();
    bool restyling() const { return m_restyling; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_page;
    std::function<void()> m_restyle;
    std::function<void()> m_refresh;
    // The theme the page was last restyled for. One change of theme reaches
    // a page as several palette events (the application's, its window's, its
    // own, the sheet's polish), some before its window has the new colours.
    Brightness m_brightness;
    bool m_restyling = false;
};
