#pragma once

// The viewer's colours, in one place for the style sheet's viewer rules and
// the viewer's painters. The viewer stays dark in either theme, so none of
// them follows the application's palette.

#include <QColor>
#include <QString>

namespace ViewerColours {

// The three MPR planes, as the reference lines, chips and sliders show them.
inline constexpr QRgb axialPlane = 0xFF2196F3;
inline constexpr QRgb sagittalPlane = 0xFFF44336;
inline constexpr QRgb coronalPlane = 0xFF4CAF50;

// The accent: selections, the active value, the confirming action.
inline QColor amber() { return QColor::fromRgba(0xFFFFC107); }
// The bottom bars and the 3D panel.
inline QColor panel() { return QColor::fromRgba(0xFF141414); }
// The W/L toolbar, a shade above the bars.
inline QColor toolbar() { return QColor::fromRgba(0xFF1E1E1E); }
// The viewer's dialogs.
inline QColor dialog() { return QColor::fromRgba(0xFF212121); }
// The bottom sheet of the file's information.
inline QColor sheet() { return QColor::fromRgba(0xFF121212); }
// The menus of the annotation tools and of the annotation source.
inline QColor menu() { return QColor::fromRgba(0xFF303030); }
// The command menus and the speed chips not chosen.
inline QColor raised() { return QColor::fromRgba(0xFF424242); }
// The open list of a drop-down and its chosen row.
inline QColor list() { return QColor::fromRgba(0xFF262626); }
inline QColor listSelection() { return QColor::fromRgba(0xFF1E88E5); }

// Black over the image at the alpha: pills, badges, the app bar.
inline QColor scrim(int alpha) { return QColor(0, 0, 0, alpha); }
// White at the alpha: text, grooves, dividers and hovers on the dark.
inline QColor ink(int alpha = 255) { return QColor(255, 255, 255, alpha); }
inline QColor withAlpha(QRgb argb, int alpha)
{
    QColor colour = QColor::fromRgba(argb);
    colour.setAlpha(alpha);
    return colour;
}

// The colour as a style sheet writes it.
inline QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

}  // namespace ViewerColours
