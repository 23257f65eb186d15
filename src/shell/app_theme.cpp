/*
 * Works out which brightness applies from a theme mode or a palette, defines the light and dark
 * colour sets and turns one into a toolkit palette, builds fonts from TextStyle values, and
 * applies colours and styles to widgets. The theme-mode preference lives in a settings store that
 * initialize() puts into a file-level pointer. themeMode() and saveThemeMode() read that pointer,
 * so before initialize(), or after resetStore(), they report System and drop saves.
 */
#include "shell/app_theme.h"

#include "shell/app_fonts.h"
#include "shell/shell_settings.h"

#include <QApplication>
#include <QDebug>
#include <QWidget>

namespace {
// Null until initialize() runs and again after resetStore(); themeMode and saveThemeMode both
// treat null as having no store.
ShellSettings *g_themeStore = nullptr;
}

Brightness effectiveBrightness(ThemeMode mode, Brightness systemBrightness)
{
    switch (mode) {
    case ThemeMode::Light: return Brightness::Light;
    case ThemeMode::Dark: return Brightness::Dark;
    // System leaves the switch, so the caller's system brightness is returned.
    case ThemeMode::System: break;
    }
    return systemBrightness;
}

Brightness brightnessOf(const QPalette &palette)
{
    // Only the active group's colours are compared: a window lightness of 30 under text of 230
    // gives Dark, and equal lightness gives Light.
    const int window = palette.color(QPalette::Active, QPalette::Window).lightness();
    const int text = palette.color(QPalette::Active, QPalette::WindowText).lightness();
    return window < text ? Brightness::Dark : Brightness::Light;
}

QString TextStyle::resolvedFamily() const
{
    // An empty family, or one that AppFonts reports unavailable, falls back to the application
    // font's family.
    if (!family.isEmpty() && AppFonts::isAvailable(family)) return family;
    return QGuiApplication::font().family();
}

QFont TextStyle::font() const
{
    // Starts from the application font, so attributes the style does not name keep their defaults.
    QFont f = QGuiApplication::font();
    f.setFamilies({resolvedFamily()});
    // Fractional sizes are rounded, so 14.5 becomes 15 pixels.
    f.setPixelSize(qRound(pixelSize));
    // The number goes straight into QFont::Weight, so it is read on that enum's scale.
    f.setWeight(static_cast<QFont::Weight>(weight));
    // Spacing is applied whenever the optional holds a value, including 0.0, which sets an
    // explicit zero absolute spacing.
    if (letterSpacing) f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    return f;
}

TextStyle TextStyleHelper::override(const TextStyle &style, std::optional<QColor> color)
{
    TextStyle copy = style;
    if (color) copy.color = *color;
    // This sets an engaged zero rather than clearing the optional, so font() then applies explicit
    // zero spacing.
    copy.letterSpacing = 0.0;
    return copy;
}

void applyPageColours(QWidget *page, QWidget *appBar, const AppTheme &theme)
{
    // Edits a copy of the page's palette so that its other roles are kept. A null app bar leaves
    // only the page changed.
    QPalette colours = page->palette();
    colours.setColor(QPalette::Window, theme.primaryBackground());
    colours.setColor(QPalette::WindowText, theme.primaryText());
    page->setPalette(colours);
    if (!appBar) return;
    QPalette bar = appBar->palette();
    bar.setColor(QPalette::Window, theme.primary());
    bar.setColor(QPalette::ButtonText, Qt::white);
    appBar->setPalette(bar);
}

void applyTextStyle(QWidget *widget, const TextStyle &style)
{
    widget->setFont(style.font());
    QPalette p = widget->palette();
    // Both roles are set so that label text (WindowText) and editable text (Text) take the style's
    // colour.
    p.setColor(QPalette::WindowText, style.color);
    p.setColor(QPalette::Text, style.color);
    widget->setPalette(p);
}

LightModeTheme::LightModeTheme()
{
    m_primary = QColor::fromRgba(0xFF1565C0);
    m_info = QColor::fromRgba(0xFF1565C0);
    m_alternate = QColor::fromRgba(0xFFE0E3E7);
    m_primaryText = QColor::fromRgba(0xFF14181B);
    m_secondaryText = QColor::fromRgba(0xFF57636C);
    m_primaryBackground = QColor::fromRgba(0xFFF1F4F8);
    m_secondaryBackground = QColor::fromRgba(0xFFFFFFFF);
    m_brightness = Brightness::Light;
}

DarkModeTheme::DarkModeTheme()
{
    m_primary = QColor::fromRgba(0xFF1E88E5);
    m_info = QColor::fromRgba(0xFF1E88E5);
    m_alternate = QColor::fromRgba(0xFF262D34);
    m_primaryText = QColor::fromRgba(0xFFFFFFFF);
    m_secondaryText = QColor::fromRgba(0xFF95A1AC);
    m_primaryBackground = QColor::fromRgba(0xFF1D2428);
    m_secondaryBackground = QColor::fromRgba(0xFF14181B);
    m_brightness = Brightness::Dark;
}

AppTheme AppTheme::forBrightness(Brightness brightness)
{
    // The subclasses add only constructors, so returning them as an AppTheme keeps every colour
    // and the brightness.
    if (brightness == Brightness::Dark) return DarkModeTheme();
    return LightModeTheme();
}

AppTheme AppTheme::of(const QWidget *context)
{
    // Only the palette's brightness is used: a palette judged dark yields the dark set whatever
    // its actual colours are.
    const QPalette palette = context ? context->window()->palette() : QGuiApplication::palette();
    return forBrightness(brightnessOf(palette));
}

// Each style accessor below builds a fresh ThemeTypography from a copy of this theme.
ThemeTypography AppTheme::typography() const { return ThemeTypography(*this); }
TextStyle AppTheme::headlineMedium() const { return typography().headlineMedium(); }
TextStyle AppTheme::headlineSmall() const { return typography().headlineSmall(); }
TextStyle AppTheme::titleLarge() const { return typography().titleLarge(); }
TextStyle AppTheme::titleMedium() const { return typography().titleMedium(); }
TextStyle AppTheme::titleSmall() const { return typography().titleSmall(); }
TextStyle AppTheme::bodyMedium() const { return typography().bodyMedium(); }
TextStyle AppTheme::bodySmall() const { return typography().bodySmall(); }

QPalette AppTheme::palette() const
{
    QPalette p;
    // Each role below is set for all colour groups; the loop afterwards overrides only the
    // Disabled group of the three text roles with the secondary text colour.
    const QColor disabledText = m_secondaryText;
    p.setColor(QPalette::Window, m_primaryBackground);
    p.setColor(QPalette::WindowText, m_primaryText);
    p.setColor(QPalette::Base, m_secondaryBackground);
    p.setColor(QPalette::AlternateBase, m_alternate);
    p.setColor(QPalette::Text, m_primaryText);
    p.setColor(QPalette::PlaceholderText, m_secondaryText);
    p.setColor(QPalette::Button, m_secondaryBackground);
    p.setColor(QPalette::ButtonText, m_primaryText);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, m_primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, m_primary);
    p.setColor(QPalette::ToolTipBase, m_secondaryBackground);
    p.setColor(QPalette::ToolTipText, m_primaryText);
    // The bevel roles are derived from the set: Light is the secondary background with its value
    // multiplied by 1.2, while Mid and Dark are the alternate colour with its value divided by 1.2
    // and by 1.6.
    p.setColor(QPalette::Light, m_secondaryBackground.lighter(120));
    p.setColor(QPalette::Midlight, m_alternate);
    p.setColor(QPalette::Mid, m_alternate.darker(120));
    p.setColor(QPalette::Dark, m_alternate.darker(160));
    p.setColor(QPalette::Shadow, QColor(0, 0, 0, 90));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

QCoro::Task<ShellSettings *> AppTheme::initialize()
{
    // Completes at once without suspending; the store it returns is also kept for the static
    // accessors.
    g_themeStore = ShellSettings::defaultStore();
    co_return g_themeStore;
}

ThemeMode AppTheme::themeMode()
{
    if (!g_themeStore) return ThemeMode::System;
    // An absent key reads as System, and true and false map to Dark and Light.
    const std::optional<bool> dark = g_themeStore->getBool(themeModeKey);
    if (!dark) return ThemeMode::System;
    return *dark ? ThemeMode::Dark : ThemeMode::Light;
}

void AppTheme::saveThemeMode(ThemeMode mode)
{
    if (!g_themeStore) return;
    bool ok = true;
    switch (mode) {
    // System removes the key rather than storing a value, so themeMode reads the absence back as
    // System.
    case ThemeMode::System: ok = g_themeStore->remove(themeModeKey); break;
    case ThemeMode::Dark: ok = g_themeStore->setBool(themeModeKey, true); break;
    case ThemeMode::Light: ok = g_themeStore->setBool(themeModeKey, false); break;
    }
    // A failed write is only logged; the caller is not told.
    if (!ok) qWarning() << "theme: the theme mode could not be saved";
}

void AppTheme::resetStore()
{
    // After this, themeMode returns System and saves are dropped until initialize runs again.
    g_themeStore = nullptr;
}
