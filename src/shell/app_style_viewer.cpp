/*
 * Builds the viewer's whole style sheet as one string of property-keyed rules. Widgets pick their
 * rules by setting a dynamic "look" property, some also "tint", "plane", "theme", "on" or
 * "resets", and a few are picked by object name. Each helper in the anonymous namespace returns
 * the rules of one area, formatting ViewerColours values through c(). viewerRules joins those
 * areas and appends the export tiles' rules. The planes table feeds both the slider tints and the
 * plane chips, so a plane added there gets rules in both places.
 */
#include "shell/app_style.h"

#include "shell/app_theme.h"
#include "shell/viewer_colours.h"

#include <QStringList>

// The viewer's looks. The viewer is dark in either theme: every colour comes
// from ViewerColours, only the export sheet's tiles (a sheet of the shell's)
// take the theme's, both themes' shades being in the sheet. A widget's own sheet keeps at most sizes that vary by
// call (a chip's or a text's font size).

namespace {

using namespace ViewerColours;

// Short alias for css() that keeps the long rule strings readable; every ViewerColours colour in
// the sheet passes through it, while the tiles in viewerRules format theirs with QColor::name
// instead.
QString c(const QColor &colour)
{
    return css(colour);
}

// A plane's property value paired with its colour. The key must equal the "tint" or "plane"
// property a widget sets for the per-plane rules to match it. The colour is kept as a QRgb and
// turned into a QColor with fromRgba or withAlpha where it is used.
struct Plane {
    const char *key;
    QRgb colour;
};
// Each entry yields two slider tint rules (main and thin) and one chip rule.
constexpr Plane planes[] = {{"axial", axialPlane}, {"sagittal", sagittalPlane}, {"coronal", coronalPlane}};

// The bars: the background, the shared controls and the 2D navigator's sliders.
QString barRules()
{
    QString s;
    // The bar and the panel fill share one background so that a fill widget and the bar meet
    // without a seam.
    s += QStringLiteral("QWidget[look=\"viewerBar\"], QWidget[look=\"viewerPanelFill\"] { background: %1; }")
             .arg(c(panel()));
    s += QStringLiteral("QWidget[look=\"viewerWlBar\"] { background: %1; }").arg(c(toolbar()));
    // Scoped by the object name bottomBar2d, so these rules reach only sliders inside that widget.
    // The handle's -5px vertical margin makes it 4 + 10 = 14px tall, matching its 14px width, and
    // the 7px radius makes it round.
    s += QStringLiteral("QWidget#bottomBar2d QSlider::groove:horizontal { height: 4px; background: %1; }"
                        " QWidget#bottomBar2d QSlider::handle:horizontal { width: 14px; margin: -5px 0;"
                        " border-radius: 7px; background: %2; }")
             .arg(c(ink(60)), c(ink()));
    s += QStringLiteral("QLabel[look=\"viewerNumber\"] { color: %1; font-size: 12px; }").arg(c(ink(178)));
    s += QStringLiteral("QLabel[look=\"viewerPanelText\"] { color: %1; }").arg(c(ink(200)));
    s += QStringLiteral("QLabel[look=\"viewerHint\"] { color: %1; }").arg(c(ink(120)));
    s += QStringLiteral("QPushButton[look=\"viewerPill\"] { color: %1; background: %2; border: none;"
                        " border-radius: 10px; padding: 3px 10px; }")
             .arg(c(ink()), c(ink(30)));
    // A multi-argument arg replaces every occurrence of each placeholder, so %1 sets the text
    // colour of both the box and its popup list; the list (QAbstractItemView) gets its own
    // background and selection colours.
    s += QStringLiteral("QComboBox[look=\"viewerDropDown\"] { color: %1; background: %2; border: none;"
                        " border-radius: 6px; padding: 3px 8px; font-size: 12px; }"
                        " QComboBox[look=\"viewerDropDown\"] QAbstractItemView { color: %1; background: %3;"
                        " selection-background-color: %4; }")
             .arg(c(ink()), c(ink(25)), c(list()), c(listSelection()));
    // A scroll area's child is its viewport and the viewport's child is the content widget, so
    // clearing both lets the bar's background show through the strip.
    s += QStringLiteral("QScrollArea[look=\"viewerStrip\"] { background: transparent; }"
                        " QScrollArea[look=\"viewerStrip\"] > QWidget > QWidget { background: transparent; }");
    return s;
}

// A slider's groove fills and its round handle in its tint; the thin ones
// (the other planes' under the main one) are dimmed.
QString sliderRules()
{
    // Builds the shape rules of one slider look from its groove height. The handle is 10px taller
    // than the groove: the -5px vertical margin lets it overhang 5px on each side, and a radius of
    // half its width makes it a circle. Groove 4 gives a 14px handle with radii 2 and 7; groove 2
    // gives 12px with radii 1 and 6. Only the groove is coloured here; the filled part and the
    // handle get their colour from a tint rule.
    const auto shape = [](const char *look, int groove) {
        const int handle = groove + 10;
        // Each chained arg fills the lowest remaining placeholder wherever it appears, so the look
        // lands in all three selectors and %4 in both groove radii.
        return QStringLiteral("QSlider[look=\"%1\"]::groove:horizontal { height: %2px; background: %3;"
                              " border-radius: %4px; }"
                              " QSlider[look=\"%1\"]::sub-page:horizontal { border-radius: %4px; }"
                              " QSlider[look=\"%1\"]::handle:horizontal { width: %5px; margin: -5px 0;"
                              " border-radius: %6px; }")
            .arg(QLatin1String(look))
            .arg(groove)
            .arg(c(ink(50)))
            .arg(groove / 2)
            .arg(handle)
            .arg(handle / 2);
    };
    // Colours the filled part and the handle of one look for one "tint" value. A slider whose tint
    // matches no rule keeps only its shape.
    const auto tint = [](const char *look, const char *key, const QColor &colour) {
        return QStringLiteral("QSlider[look=\"%1\"][tint=\"%2\"]::sub-page:horizontal,"
                              " QSlider[look=\"%1\"][tint=\"%2\"]::handle:horizontal { background: %3; }")
            .arg(QLatin1String(look), QLatin1String(key), c(colour));
    };
    // The main look uses a 4px groove and the thin look a 2px one.
    QString s = shape("viewerSlider", 4) + shape("viewerThinSlider", 2);
    // The "white" tint is not in the planes table and exists only for the main look, so a thin
    // slider tinted "white" gets no fill colour.
    s += tint("viewerSlider", "white", ink());
    for (const Plane &plane : planes) {
        s += tint("viewerSlider", plane.key, QColor::fromRgba(plane.colour));
        s += tint("viewerThinSlider", plane.key, withAlpha(plane.colour, 153));
    }
    return s;
}

QString chipRules()
{
    // The shape shared by every plane chip. The loop then adds each plane's colours, keyed by the
    // chip's "plane" property: text in the full plane colour over a background made from the same
    // colour by withAlpha with 38.
    QString s = QStringLiteral("QLabel[look=\"viewerPlaneChip\"] { border-radius: 8px; padding: 2px 8px;"
                               " font-weight: bold; }");
    for (const Plane &plane : planes)
        s += QStringLiteral("QLabel[look=\"viewerPlaneChip\"][plane=\"%1\"] { color: %2; background: %3; }")
                 .arg(QLatin1String(plane.key), c(QColor::fromRgba(plane.colour)), c(withAlpha(plane.colour, 38)));
    // The preset chip reverses the scheme, with scrim text on an amber fill.
    s += QStringLiteral("QLabel[look=\"viewerPresetChip\"] { color: %1; background: %2; border-radius: 8px;"
                        " padding: 1px 8px; font-size: 11px; font-weight: 600; }")
             .arg(c(scrim(255)), c(amber()));
    s += QStringLiteral("QLabel[look=\"viewerWlText\"] { color: %1; }").arg(c(ink()));
    return s;
}

// Over the image: the app bar, the zoom controls, the hints and the text page.
QString overlayRules()
{
    QString s;
    s += QStringLiteral("QFrame[look=\"viewerAppBar\"] { background: %1; }").arg(c(scrim(235)));
    s += QStringLiteral("QLabel[look=\"viewerTitle\"] { color: %1; font-size: 14px; }").arg(c(ink()));
    s += QStringLiteral("QToolButton[look=\"viewerBarButton\"] { border: none; padding: 6px; border-radius: 4px; }"
                        " QToolButton[look=\"viewerBarButton\"]:hover { background: %1; }")
             .arg(c(ink(25)));
    // Round deck tiles with a 24px radius, given the same hover fill as the bar buttons.
    s += QStringLiteral("QToolButton[look=\"viewerDeckTile\"] { border: none; border-radius: 24px; }"
                        " QToolButton[look=\"viewerDeckTile\"]:hover { background: %1; }")
             .arg(c(ink(25)));
    s += QStringLiteral("QFrame[look=\"viewerZoomPill\"] { background: %1; border-radius: 20px; }").arg(c(scrim(150)));
    s += QStringLiteral("QToolButton[look=\"viewerZoomButton\"] { border: none; background: transparent;"
                        " border-radius: 18px; }"
                        " QToolButton[look=\"viewerZoomButton\"]:hover { background: %1; }")
             .arg(c(ink(30)));
    // A badge whose "resets" property is the string "true" gets the brighter ink(230) text instead
    // of ink(110). Qt re-evaluates property selectors only when a widget's style is re-polished,
    // so a property changed at run time needs that before the colour follows.
    s += QStringLiteral("QLabel[look=\"viewerZoomBadge\"] { background: %1; color: %2; border-radius: 10px;"
                        " padding: 3px 8px; font-size: 11px; font-weight: 600; }"
                        " QLabel[look=\"viewerZoomBadge\"][resets=\"true\"] { color: %3; }")
             .arg(c(scrim(140)), c(ink(110)), c(ink(230)));
    s += QStringLiteral("QLabel[look=\"viewerAngleHint\"] { background: %1; color: %2; border-radius: 8px;"
                        " padding: 4px 10px; font-size: 12px; }")
             .arg(c(scrim(160)), c(amber()));
    s += QStringLiteral("QToolButton[look=\"viewerExitButton\"] { border: none; background: %1; border-radius: 20px; }")
             .arg(c(scrim(140)));
    // The scroll area, its viewport's content widget and the label all take the opaque scrim, so
    // nothing lighter shows around or under the text.
    s += QStringLiteral("QScrollArea[look=\"viewerTextPage\"], QScrollArea[look=\"viewerTextPage\"] > QWidget > QWidget"
                        " { background: %1; }"
                        " QLabel[look=\"viewerTextLabel\"] { color: %2; background: %1; padding: 16px; }")
             .arg(c(scrim(255)), c(ink(178)));
    s += QStringLiteral("QLabel[look=\"viewerOverlayLabel\"] { background: %1; border-radius: 4px; color: %2;"
                        " font-size: 11px; padding: 4px 8px; }")
             .arg(c(scrim(138)), c(ink()));
    // Video frames sit on the same opaque scrim as the text page.
    s += QStringLiteral("QWidget[look=\"viewerVideoSurface\"] { background: %1; }").arg(c(scrim(255)));
    s += QStringLiteral("QLabel[look=\"viewerBuildingText\"] { color: %1; font-size: 14px; padding-top: 16px; }")
             .arg(c(ink()));
    return s;
}

// The 3D panel's scrolling column, its view buttons.
QString panel3dRules()
{
    // Built once and spliced in as %1, so every scroll bar rule below matches only scroll bars
    // inside this area.
    const QString area = QStringLiteral("QScrollArea[look=\"viewerPanelScroll\"]");
    QString s;
    s += area + QStringLiteral(" { background: transparent; }");
    // Zero-sized add-line and sub-line remove the arrow buttons. This leaves 4px bars whose only
    // visible part is the rounded handle.
    s += QStringLiteral("%1 QScrollBar:horizontal { height: 4px; background: transparent; margin: 0; }"
                        " %1 QScrollBar:vertical { width: 4px; background: transparent; margin: 0; }"
                        " %1 QScrollBar::handle { background: %2; border-radius: 2px; }"
                        " %1 QScrollBar::add-line, %1 QScrollBar::sub-line { width: 0; height: 0; }"
                        " %1 QScrollBar::add-page, %1 QScrollBar::sub-page { background: transparent; }")
             .arg(area, c(ink(70)));
    // Outline buttons stay transparent with a 1px border and are filled only while pressed.
    s += QStringLiteral("QPushButton[look=\"viewerOutlineButton\"] { color: %1; background: transparent;"
                        " border: 1px solid %2; border-radius: 6px; padding: 3px 10px; font-size: 11px; }"
                        " QPushButton[look=\"viewerOutlineButton\"]:pressed { background: %3; }")
             .arg(c(ink()), c(ink(110)), c(ink(40)));
    return s;
}

// The annotation toolbar and its menus, the source banner and its menu.
QString annotationRules()
{
    const QString scroller = QStringLiteral("QScrollArea[look=\"viewerToolScroller\"]");
    QString s;
    // As in the 3D panel, the scroller's viewport and content are cleared and its bar is reduced
    // to a 4px handle; only the horizontal bar is styled here.
    s += QStringLiteral("%1 { background: transparent; } %1 > QWidget > QWidget { background: transparent; }"
                        " %1 QScrollBar:horizontal { height: 4px; background: transparent; }"
                        " %1 QScrollBar::handle:horizontal { background: %2; border-radius: 2px; }"
                        " %1 QScrollBar::add-line, %1 QScrollBar::sub-line { width: 0; }")
             .arg(scroller, c(ink(60)));
    s += QStringLiteral("QFrame[look=\"viewerToolbarDivider\"] { background: %1; }").arg(c(ink(30)));
    s += QStringLiteral("QLabel[look=\"viewerSelectionLine\"] { color: %1; font-size: 11px; padding: 0 8px 4px 8px; }")
             .arg(c(amber()));
    // Both menu looks share the background and border. Only the banner menu sets a text colour,
    // and its selected item reuses the border colour %2.
    s += QStringLiteral("QMenu[look=\"viewerMenu\"], QMenu[look=\"viewerBannerMenu\"] { background: %1;"
                        " border: 1px solid %2; padding: 4px; }"
                        " QMenu[look=\"viewerBannerMenu\"] { color: %3; }"
                        " QMenu[look=\"viewerBannerMenu\"]::item:selected { background: %2; }")
             .arg(c(menu()), c(ink(30)), c(ink()));
    s += QStringLiteral("QMenu[look=\"viewerCommandMenu\"] { background: %1; border: none; padding: 4px 0; }")
             .arg(c(raised()));
    s += QStringLiteral("QToolButton[look=\"viewerBannerSwitch\"] { color: %1; font-size: 11px; border: none;"
                        " padding: 2px 6px; }")
             .arg(c(ink(179)));
    return s;
}

// The viewer's dialogs and the information sheet.
QString dialogRules()
{
    QString s;
    // The three dialog looks share one background, and the narrower rules below set each dialog's
    // content.
    s += QStringLiteral("QDialog[look=\"viewerDialog\"], QDialog[look=\"viewerCineDialog\"],"
                        " QDialog[look=\"viewerTextDialog\"] { background: %1; }")
             .arg(c(dialog()));
    // The upload's question.
    s += QStringLiteral("QLabel[look=\"viewerDialogTitle\"] { color: %1; font-size: 18px; font-weight: 500; }"
                        " QLabel[look=\"viewerDialogText\"] { color: %2; font-size: 14px; }"
                        " QPushButton[look=\"viewerDialogButton\"] { color: %3; border: none; padding: 8px 12px;"
                        " font-size: 14px; }"
                        " QPushButton[look=\"viewerDialogAction\"] { color: %4; border: none; padding: 8px 12px;"
                        " font-size: 14px; font-weight: 500; }")
             .arg(c(ink()), c(ink(179)), c(ink(138)), c(amber()));
    // The playback speed: white labels, the value and the chosen chip in amber.
    const QString cine = QStringLiteral("QDialog[look=\"viewerCineDialog\"]");
    // Inside the cine dialog every QLabel takes ink, and the viewerCineValue look overrides it
    // with large amber text. A speed chip whose "on" property is "true" swaps to an amber fill
    // with scrim text. The chip and apply-button rules are not scoped to the dialog.
    s += QStringLiteral("%1 QLabel { color: %2; }"
                        " %1 QLabel[look=\"viewerCineValue\"] { color: %3; font-size: 28px; font-weight: 700; }"
                        " QPushButton[look=\"viewerCineApply\"] { color: %3; }"
                        " QPushButton[look=\"viewerSpeedChip\"] { background: %4; color: %2; border-radius: 10px;"
                        " padding: 4px 10px; }"
                        " QPushButton[look=\"viewerSpeedChip\"][on=\"true\"] { background: %3; color: %5; }")
             .arg(cine, c(ink()), c(amber()), c(raised()), c(scrim(255)));
    // The text of a new annotation.
    const QString text = QStringLiteral("QDialog[look=\"viewerTextDialog\"]");
    // Scoped to the text dialog, with its parts picked by object name. The line edit's bottom
    // border thickens to 2px amber on focus. The size slider's 16px handle with a -6px margin is 4
    // + 12 = 16px tall, so its 8px radius makes it round.
    s += QStringLiteral("%1 QLabel#textDialogTitle { color: %2; font-size: 20px; }"
                        " %1 QLineEdit { background: transparent; color: %2; border: none;"
                        " border-bottom: 1px solid %3; padding: 4px 0; }"
                        " %1 QLineEdit:focus { border-bottom: 2px solid %4; }"
                        " %1 QLabel#textDialogSize { color: %5; font-size: 13px; }"
                        " %1 QSlider::groove:horizontal { height: 4px; background: %3; border-radius: 2px; }"
                        " %1 QSlider::sub-page:horizontal { background: %4; border-radius: 2px; }"
                        " %1 QSlider::handle:horizontal { background: %4; width: 16px; margin: -6px 0;"
                        " border-radius: 8px; }"
                        " %1 QPushButton { background: transparent; border: none; padding: 8px 12px; font-size: 14px; }"
                        " %1 QPushButton#textDialogCancel { color: %5; }"
                        " %1 QPushButton#textDialogAdd { color: %4; }")
             .arg(text, c(ink()), c(ink(61)), c(amber()), c(ink(178)));
    // The file's information, on a sheet darker than the dialogs.
    s += QStringLiteral("QFrame#bottomSheetPanel[look=\"viewerSheetPanel\"] { background: %1; }"
                        " QLabel[look=\"viewerSheetTitle\"] { color: %2; font-size: 18px; font-weight: bold; }"
                        " QFrame[look=\"viewerInfoDivider\"] { background: %3; }"
                        " QPlainTextEdit[look=\"viewerInfoText\"] { background: transparent; color: %4; }")
             .arg(c(sheet()), c(ink()), c(ink(40)), c(ink(220)));
    // The sheet panel's rule needs both the object name bottomSheetPanel and the look, so a frame
    // with only one of them does not get that background.
    return s;
}

}  // namespace

namespace AppStyle {

// Returns the fixed area rules followed by the export tiles' rules. The theme argument is ignored,
// so the same string comes back in either theme.
QString viewerRules(const AppTheme &theme)
{
    // The sheet is the same in either theme. The export sheet is the shell's,
    // in the theme its page had when it opened: its tiles hover in that
    // theme's shade, named by the tile.
    Q_UNUSED(theme);
    QString tiles = QStringLiteral("QFrame[look=\"viewerFormatTile\"] { border-radius: 8px; }");
    // Emits one hover rule per brightness, keyed by the tile's "theme" property ("light" or
    // "dark"), using that theme's alternate colour as #AARRGGBB. A tile without a matching theme
    // property gets the rounded shape but no hover colour.
    for (const Brightness brightness : {Brightness::Light, Brightness::Dark})
        tiles += QStringLiteral(" QFrame[look=\"viewerFormatTile\"][theme=\"%1\"]:hover { background: %2; }")
                     .arg(QLatin1String(brightness == Brightness::Dark ? "dark" : "light"),
                          AppTheme::forBrightness(brightness).alternate().name(QColor::HexArgb));
    return barRules() + sliderRules() + chipRules() + overlayRules() + panel3dRules() + annotationRules() +
           dialogRules() + tiles;
}

}  // namespace AppStyle
