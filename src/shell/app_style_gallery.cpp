/*
 * Builds the style-sheet rules for the gallery's looks from the theme: the filled buttons, the
 * search field, the sort chips and the dialog actions, each matched by its look property. Most
 * colours are written as rgba() so that the colour's alpha, or one given here, reaches the sheet.
 */
#include "shell/app_style.h"

#include "shell/app_theme.h"

#include <QColor>

namespace AppStyle {

namespace {
// Without an alpha argument the colour keeps its own alpha; primary with 0.12 gives
// rgba(r,g,b,0.12).
QString rgba(const QColor &c, qreal alpha = -1)
{
    QColor x = c;
    if (alpha >= 0) x.setAlphaF(alpha);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(x.red()).arg(x.green()).arg(x.blue()).arg(x.alphaF());
}
}  // namespace

QString galleryRules(const AppTheme &theme)
{
    const QString primary = rgba(theme.primary());
    // darker(110) divides primary's brightness by 1.1 for the hover shade.
    const QString hover = rgba(theme.primary().darker(110));
    QString rules;
    // The filled buttons: the gallery's text buttons and the PACS upload button.
    rules += QStringLiteral("QPushButton[look=\"galleryTextButton\"]{background:%1;color:white;border:none;"
                            "border-radius:18px;padding:9px 18px;}"
                            "QPushButton[look=\"galleryTextButton\"]:hover{background:%2;}")
                 .arg(primary, hover);
    // Uses the same colours as the text buttons, with a smaller radius and more padding.
    rules += QStringLiteral("QPushButton[look=\"pacsFab\"]{background:%1;color:white;border:none;border-radius:16px;"
                            "padding:14px 20px;}"
                            "QPushButton[look=\"pacsFab\"]:hover{background:%2;}")
                 .arg(primary, hover);
    rules += QStringLiteral("QLineEdit[look=\"patientSearch\"]{background:%1;color:%2;border:none;border-radius:10px;"
                            "padding:8px 6px;}")
                 .arg(rgba(theme.primaryBackground()), rgba(theme.primaryText()));
    // The sort chips; the one in force is tinted.
    rules += QStringLiteral("QPushButton[look=\"sortChip\"]{background:transparent;color:%1;border:1px solid %2;"
                            "border-radius:12px;padding:3px 6px;}"
                            "QPushButton[look=\"sortChip\"][active=\"true\"]{background:%3;color:%4;"
                            "border:1px solid %4;}")
                 .arg(rgba(theme.secondaryText()), rgba(QColor::fromRgba(0xFFE0E0E0)), rgba(theme.primary(), 0.12),
                      primary);
    // name() writes #rrggbb, so primary's alpha is not carried into this rule.
    rules += QStringLiteral("QPushButton[look=\"galleryDialogAction\"]{background:transparent;color:%1;border:none;"
                            "padding:8px 14px;}")
                 .arg(theme.primary().name());
    return rules;
}

}  // namespace AppStyle
