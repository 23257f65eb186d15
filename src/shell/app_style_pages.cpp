/*
 * Builds the page kit's style-sheet rules with one helper per group of pages. Each helper returns
 * rules keyed on the look property and fills them from the theme and the fixed AppColours;
 * pageRules joins them in a fixed order. Three colour writers differ in how alpha reaches the
 * sheet: hex drops it, rgba takes it from the caller, and rgba255 keeps the colour's own.
 */
#include "shell/app_style.h"

#include "shell/app_theme.h"

namespace {
// name() gives #rrggbb, so any alpha is dropped.
QString hex(const QColor &c) { return c.name(); }

// The colour with an alpha between 0 and 1.
QString rgba(const QColor &c, qreal alpha = 1.0)
{
    // The colour's own alpha is ignored: rgba(c) always writes 1, and rgba(c, 0.08) writes 0.08.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// The colour with its own alpha, 0 to 255.
QString rgba255(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString homeRules(const AppTheme &theme)
{
    const QColor primary = theme.primary();
    const QColor onPrimary = AppColours::onPrimary;
    const QColor shade = AppColours::barShade;
    // The bar shade runs from barShade at the top to the same colour fully transparent at the
    // bottom, so the bar fades out instead of ending at an edge.
    QColor shadeEnd = shade;
    shadeEnd.setAlpha(0);
    // The hover and pressed states of one look use rising alphas of one colour: 0.16 then 0.26 of
    // onPrimary for the bar buttons, and 0.08 then 0.16 of primary for the text buttons.
    return QStringLiteral(
               "QFrame[look=\"barShade\"]{background:qlineargradient(x1:0,y1:0,x2:0,y2:1,stop:0 %1,stop:1 %2);}"
               "QToolButton[look=\"homeBarButton\"]{border:none;border-radius:20px;background:transparent;}"
               "QToolButton[look=\"homeBarButton\"]:hover{background:%3;}"
               "QToolButton[look=\"homeBarButton\"]:pressed{background:%4;}")
               .arg(rgba255(shade), rgba255(shadeEnd), rgba(onPrimary, 0.16), rgba(onPrimary, 0.26))
         + QStringLiteral("QPushButton[look=\"homeTextButton\"]{border:none;border-radius:16px;padding:6px 12px;"
                          "color:%1;background:transparent;}"
                          "QPushButton[look=\"homeTextButton\"]:hover{background:%2;}"
                          "QPushButton[look=\"homeTextButton\"]:pressed{background:%3;}")
               .arg(rgba(primary), rgba(primary, 0.08), rgba(primary, 0.16))
         + QStringLiteral("QPushButton[look=\"homeFilledButton\"]{border:none;border-radius:20px;padding:10px 22px;"
                          "color:%1;background:%2;}"
                          "QPushButton[look=\"homeFilledButton\"]:hover{background:%3;}")
               .arg(hex(onPrimary), rgba(primary), rgba(primary.lighter(112)))
         + QStringLiteral("QLabel[look=\"activeChip\"]{color:%1;background:%2;border-radius:8px;padding:1px 8px;}")
               .arg(rgba(primary), rgba(primary, 0.15))
         + QStringLiteral("QToolButton[look=\"homeMenuButton\"]{border:none;border-radius:18px;}"
                          "QToolButton[look=\"homeMenuButton\"]::menu-indicator{image:none;width:0;}"
                          "QToolButton[look=\"homeMenuButton\"]:hover{background:%1;}")
               .arg(rgba(theme.primaryText(), 0.08))
         + QStringLiteral("QMenu[look=\"homeMenu\"]{background:%1;border:1px solid %2;border-radius:8px;padding:6px 0;}"
                          "QMenu[look=\"homeMenu\"]::item{color:%3;padding:9px 24px 9px 14px;min-width:150px;}"
                          "QMenu[look=\"homeMenu\"]::icon{padding-left:14px;}"
                          "QMenu[look=\"homeMenu\"]::item:selected{background:%4;}")
               .arg(rgba(theme.secondaryBackground()), rgba(theme.alternate()), rgba(theme.primaryText()),
                    rgba(primary, 0.12))
         // The remove dialog's text buttons: "Cancel" in the primary colour, "Remove" in red.
         + QStringLiteral("QPushButton[look=\"dialogTextButton\"]{border:none;border-radius:16px;padding:8px 14px;"
                          "color:%1;background:transparent;}"
                          "QPushButton[look=\"dialogTextButton\"]:hover{background:%2;}"
                          "QPushButton[look=\"dialogTextButton\"]:focus{background:%2;}"
                          "QPushButton[look=\"dialogRemoveButton\"]{border:none;border-radius:16px;padding:8px 14px;"
                          "color:%3;background:transparent;}"
                          "QPushButton[look=\"dialogRemoveButton\"]:hover{background:%4;}"
                          "QPushButton[look=\"dialogRemoveButton\"]:focus{background:%4;}")
               .arg(rgba(primary), rgba(primary, 0.10), rgba(AppColours::alertRed), rgba(AppColours::alertRed, 0.10));
}

QString createPatientRules(const AppTheme &theme)
{
    // The spinner's track is onPrimary at alpha 60 of 255, under an opaque onPrimary chunk.
    QColor track = AppColours::onPrimary;
    track.setAlpha(60);
    // A disabled create button keeps its text colour but shows primary lightened by 130, that is,
    // 1.3 times its brightness.
    return QStringLiteral("QProgressBar[look=\"onPrimarySpinner\"] { background: %1; border: none;"
                          " border-radius: 3px; } QProgressBar[look=\"onPrimarySpinner\"]::chunk { background: %2; }")
               .arg(rgba255(track), hex(AppColours::onPrimary))
         + QStringLiteral("QLineEdit[look=\"patientField\"], QComboBox[look=\"patientField\"] { padding: 6px 10px;"
                          " border: 1px solid %1; border-radius: 6px; background: %2; color: %3; }"
                          " QLineEdit[look=\"patientField\"]:focus, QComboBox[look=\"patientField\"]:focus {"
                          " border: 2px solid %4; }")
               .arg(hex(theme.secondaryText()), hex(theme.secondaryBackground()), hex(theme.primaryText()),
                    hex(theme.primary()))
         + QStringLiteral("QPushButton[look=\"createButton\"] { background: %1; color: %3; border: none;"
                          " border-radius: 8px; font-size: 16px; font-weight: 600; }"
                          " QPushButton[look=\"createButton\"]:disabled { background: %2; color: %3; }")
               .arg(hex(theme.primary()), hex(theme.primary().lighter(130)), hex(AppColours::onPrimary));
}

QString uploadRules(const AppTheme &theme)
{
    // The field outline is secondaryText at alpha 140. It is written with name(HexArgb) because
    // hex() would drop that alpha.
    QColor outline = theme.secondaryText();
    outline.setAlpha(140);
    // The over-picture button's background keeps AppColours::overPicture's own alpha through
    // rgba255.
    return QStringLiteral("QToolButton[look=\"overPictureButton\"] { background: %1; border-radius: 11px;"
                          " border: none; }")
               .arg(rgba255(AppColours::overPicture))
         + QStringLiteral("QWidget[look=\"uploadCard\"] { background: %1; border-radius: 12px; border: 1px solid %2; }")
               .arg(hex(theme.secondaryBackground()), hex(theme.alternate()))
         + QStringLiteral("QFrame[look=\"uploadFieldBox\"] { border: 1px solid %1; border-radius: 8px; }").arg(outline.name(QColor::HexArgb))
         + QStringLiteral("QPushButton[look=\"uploadButton\"] { background: %1; border: none; border-radius: 8px; }"
                          " QPushButton[look=\"uploadButton\"]:disabled { background: %2; }"
                          " QPushButton[look=\"uploadButton\"] QLabel { color: %3; }")
               .arg(hex(theme.primary()), hex(theme.primary().lighter(130)), hex(AppColours::onPrimary))
         + QStringLiteral("QProgressBar[look=\"uploadProgress\"] { background: %1; border: none; border-radius: 2px; }"
                          " QProgressBar[look=\"uploadProgress\"]::chunk { background: %2; border-radius: 2px; }")
               .arg(hex(AppColours::progressTrack), hex(theme.primary()))
         + QStringLiteral("QFrame[look=\"sheetDivider\"] { color: %1; }").arg(hex(theme.alternate()));
}

QString serverSettingsRules(const AppTheme &theme)
{
    // The server field takes palette(mid) and palette(highlight), so it follows the widget palette
    // instead of the theme. The test button turns green when its passed property is true, and a
    // disabled one uses alternate.
    return QStringLiteral("QLineEdit[look=\"serverField\"] { padding: 6px 10px; border: 1px solid palette(mid);"
                          " border-radius: 8px; } QLineEdit[look=\"serverField\"]:focus {"
                          " border: 2px solid palette(highlight); }")
         // "Test & Save" turns green once a test passed.
         + QStringLiteral("QPushButton[look=\"testButton\"] { background: %1; color: %4; border: none;"
                          " border-radius: 10px; font-size: 16px; font-weight: 600; }"
                          " QPushButton[look=\"testButton\"][passed=\"true\"] { background: %2; }"
                          " QPushButton[look=\"testButton\"]:disabled { background: %3; }")
               .arg(hex(theme.primary()), hex(AppColours::successGreen), hex(theme.alternate()),
                    hex(AppColours::onPrimary));
}

QString privacyRules(const AppTheme &theme)
{
    // A disabled accept button turns secondaryText-coloured, and its hover is primary lightened by
    // 110.
    return QStringLiteral("QPushButton[look=\"licensesRow\"] { border: none; border-radius: 10px; text-align: left; }"
                          "QPushButton[look=\"licensesRow\"]:hover { background: %1; }")
               .arg(hex(theme.alternate()))
         + QStringLiteral("QPushButton[look=\"policyLink\"] { border: none; color: %1; padding: 2px 6px;"
                          " font-size: 12px; }")
               .arg(hex(theme.primary()))
         + QStringLiteral("QPushButton[look=\"acceptButton\"] { background: %1; color: %4; border: none;"
                          " border-radius: 12px; padding: 0 16px; }"
                          "QPushButton[look=\"acceptButton\"]:hover { background: %2; }"
                          "QPushButton[look=\"acceptButton\"]:disabled { background: %3; }")
               .arg(hex(theme.primary()), hex(theme.primary().lighter(110)), hex(theme.secondaryText()),
                    hex(AppColours::onPrimary));
}

QString settingsRules(const AppTheme &theme)
{
    QColor fill = theme.primary();
    // setAlphaF(0.15) stores round(0.15 × 255) = 38, which rgba255 writes as the badge's alpha.
    fill.setAlphaF(0.15);
    return QStringLiteral("QLabel[look=\"activeBadge\"] { color: %1; background: %2; border-radius: 6px;"
                          " padding: 1px 6px; font-size: 10px; font-weight: 600; }")
               .arg(hex(theme.primary()), rgba255(fill))
         + QStringLiteral("QFrame[look=\"developerCard\"] { background: %1; border: 1px solid %2; border-radius: 12px; }"
                          "QFrame[look=\"cardDivider\"] { background: %2; border: none; }")
               .arg(hex(theme.secondaryBackground()), hex(theme.alternate()))
         + QStringLiteral("QLineEdit[look=\"pinField\"] { lineedit-password-character: 8226; padding: 8px;"
                          " border: 1px solid palette(mid); border-radius: 4px; }");
}
}  // namespace

namespace AppStyle {

QString pageRules(const AppTheme &theme)
{
    // Each look name in these six parts appears in one part only.
    return homeRules(theme) + createPatientRules(theme) + uploadRules(theme) + serverSettingsRules(theme)
           + privacyRules(theme) + settingsRules(theme);
}

}  // namespace AppStyle
