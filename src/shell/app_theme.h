#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;
class ShellSettings;

enum class ThemeMode { System, Light, Dark };
enum class Brightness { Light, Dark };

// The brightness in force: the theme mode's own, or the system's when the
// mode follows the system.
Brightness effectiveBrightness(ThemeMode mode, Brightness systemBrightness);

// Dark when the palette's window is darker than its text.
Brightness brightnessOf(const QPalette &palette);

// One text style: typeface, size in logical pixels, weight and colour; all
// else is the toolkit's default.
struct TextStyle {
    QString family;
    qreal pixelSize = 14;
    int weight = 400;
    QColor color;
    std::optional<qreal> letterSpacing;

    // The family actually used: the style's when it is available, else the
    // application's default family.
    QString resolvedFamily() const;
    QFont font() const;

    bool operator==(const TextStyle &) const = default;
};

namespace TextStyleHelper {
// A copy with the given colour (unchanged when none) and no letter spacing.
TextStyle override(const TextStyle &style, std::optional<QColor> color = std::nullopt);
}

// Sets the label's font and text colour from a style.
void applyTextStyle(QWidget *widget, const TextStyle &style);

class AppTheme;
// A page's background and text colours, and its app bar in the primary colour
// with white button text (the bar may be null).
void applyPageColours(QWidget *page, QWidget *appBar, const AppTheme &theme);

class ThemeTypography;

// The colours that stay the same in either theme, for the style sheet's rules
// and for what pages paint.
namespace AppColours {
// Removing, failing, a wrong PIN.
inline const QColor alertRed = QColor::fromRgba(0xFFF44336);
// A passed test, a locked (TLS) connection.
inline const QColor successGreen = QColor::fromRgba(0xFF4CAF50);
// Text and icons on the primary colour.
inline const QColor onPrimary = QColor(Qt::white);
// The empty part of a progress bar.
inline const QColor progressTrack = QColor::fromRgba(0xFFE0E0E0);
// A small round button laid over a picture.
inline const QColor overPicture = QColor(0, 0, 0, 160);
// The shade under an app bar, at its darkest.
inline const QColor barShade = QColor(0, 0, 0, 60);
}  // namespace AppColours

// The seven colours of the pages (the viewer has its own). Concrete sets are
// LightModeTheme and DarkModeTheme; objects are small values.
class AppTheme {
public:
    QColor primary() const { return m_primary; }
    QColor info() const { return m_info; }
    QColor alternate() const { return m_alternate; }
    QColor primaryText() const { return m_primaryText; }
    QColor secondaryText() const { return m_secondaryText; }
    QColor primaryBackground() const { return m_primaryBackground; }
    QColor secondaryBackground() const { return m_secondaryBackground; }
    Brightness brightness() const { return m_brightness; }

    // The set for the toolkit theme in force at the widget (its window's
    // palette; the application's when there is no widget).
    static AppTheme of(const QWidget *context);
    static AppTheme forBrightness(Brightness brightness);

    ThemeTypography typography() const;
    TextStyle headlineMedium() const;
    TextStyle headlineSmall() const;
    TextStyle titleLarge() const;
    TextStyle titleMedium() const;
    TextStyle titleSmall() const;
    TextStyle bodyMedium() const;
    TextStyle bodySmall() const;

    // The toolkit palette that carries this set to ordinary widgets.
    QPalette palette() const;

    // The theme-mode preference "__theme_mode__": absent follows the system,
    // true is dark, false is light.
    static QCoro::Task<ShellSettings *> initialize();
    static ThemeMode themeMode();
    // Does nothing before initialize() has opened the store.
    static void saveThemeMode(ThemeMode mode);
    // Forgets the opened store (tests start over with it).
    static void resetStore();

    static inline const QString themeModeKey = QStringLiteral("__theme_mode__");

protected:
    AppTheme() = default;

    QColor m_primary, m_info, m_alternate, m_primaryText, m_secondaryText, m_primaryBackground,
        m_secondaryBackground;
    Brightness m_brightness = Brightness::Light;
};

class LightModeTheme : public AppTheme {
public:
    LightModeTheme();
};

class DarkModeTheme : public AppTheme {
public:
    DarkModeTheme();
};

// The text styles of one theme.
class ThemeTypography {
public:
    explicit ThemeTypography(AppTheme theme) : m_theme(std::move(theme)) {}

    static inline const QString outfit = QStringLiteral("Outfit");
    static inline const QString readexPro = QStringLiteral("Readex Pro");

    TextStyle headlineMedium() const { return {outfit, 24, 400, m_theme.primaryText(), {}}; }
    TextStyle headlineSmall() const { return {outfit, 24, 500, m_theme.primaryText(), {}}; }
    TextStyle titleLarge() const { return {outfit, 22, 500, m_theme.primaryText(), {}}; }
    TextStyle titleMedium() const { return {readexPro, 18, 400, m_theme.info(), {}}; }
    TextStyle titleSmall() const { return {readexPro, 16, 500, m_theme.info(), {}}; }
    TextStyle bodyMedium() const { return {readexPro, 14, 400, m_theme.primaryText(), {}}; }
    TextStyle bodySmall() const { return {readexPro, 12, 400, m_theme.primaryText(), {}}; }

private:
    AppTheme m_theme;
};
