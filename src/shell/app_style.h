#pragma once

// The application's one style sheet, made from the theme in force and set on
// the application by the theme controller whenever the theme changes. Pages
// name a look for a widget (`setLook`) instead of writing colours into style
// sheets of their own; the sheet holds every look's rules, one part per kit.

#include <QString>
#include <QVariant>

class AppTheme;
class QWidget;

namespace AppStyle {

// The whole sheet: the parts below, in order.
QString styleSheet(const AppTheme &theme);

// The shell kit's looks (app bars, sheets, dialogs, buttons, fields) and the
// pages'; in app_style.cpp and app_style_pages.cpp.
QString shellRules(const AppTheme &theme);
QString pageRules(const AppTheme &theme);
// The viewer's looks, which keep their dark colours in either theme
// (app_style_viewer.cpp).
QString viewerRules(const AppTheme &theme);
// The study browser's and local files' looks (app_style_gallery.cpp).
QString galleryRules(const AppTheme &theme);

// Gives the widget a look of the sheet: its "look" property, matched by the
// sheet's `[look="name"]` selectors. A widget already polished is polished again.
void setLook(QWidget *widget, const char *look);
// Sets a property that the sheet's selectors read (`[look="chip"][on="true"]`)
// and polishes the widget again when the value changed.
void setLookState(QWidget *widget, const char *name, const QVariant &value);

// Sets the sheet for the theme on the application.
void apply(const AppTheme &theme);
// Applies the sheet for the application's palette now and again whenever that
// palette changes. Once per application; the first setLook calls it.
void followPalette();

}  // namespace AppStyle
