/*
 * Pure functions over a DicomViewerModel that describe the viewer's commands: the conditions
 * derived from it, the app bar's twelve controls for a given form, the Transform and More menus,
 * the deck's entries and the action keys these share. The app bar, the menus and the deck each
 * take their shown and amber states from the same conditions (transformSet, wlOffered,
 * threeDPossible), so a command appears and lights up the same way in every place. In this file
 * only applyViewKey and applyTransformValue change the model; the app bar calls them inside the
 * context's setState. Every other function only reads the model and builds fresh lists on each
 * call.
 */
#include "pages/dicom_viewer/viewer_commands.h"

namespace ViewerCommands {

bool transformSet(const DicomViewerModel &m)
{
    // Inversion is left out, so inverting alone never offers Reset Transforms.
    return m.rotationTurns != 0 || m.flipHorizontal || m.flipVertical;
}

bool threeDPossible(const DicomViewerModel &m)
{
    // Any one of the three is enough outside video. With no volume, 2 frames and 2 series files
    // give false, while 3 frames alone give true.
    return !m.isVideo && (m.volumeId.has_value() || m.totalFrames >= 3 || m.seriesFiles.size() >= 3);
}

bool wlOffered(const DicomViewerModel &m)
{
    return !m.isVideo && (m.isMonochrome || m.mprMode);
}

bool compact(bool tabletop, double windowWidth)
{
    // With a width of 559 and no fold the result is compact, and 560 gives false. When folded it
    // is never compact, whatever the width.
    return !tabletop && windowWidth < compactBelowWidth;
}

bool deckZoomAvailable(const DicomViewerModel &m)
{
    return m.currentImage.has_value() && !m.isVideo && !m.mprMode && !m.is3dMode;
}

bool applyViewKey(DicomViewerModel &m, const QString &key)
{
    if (key == QLatin1String("invert")) {
        m.invert = !m.invert;
    } else if (key == QLatin1String("rotate_cw")) {
        // The count stays in 0..3, so one turn clockwise from 3 wraps to 0.
        m.rotationTurns = (m.rotationTurns + 1) % 4;
    } else if (key == QLatin1String("rotate_ccw")) {
        // Adding 3 is one turn back without a negative remainder: 0 becomes 3 and 1 becomes 0.
        m.rotationTurns = (m.rotationTurns + 3) % 4;
    } else if (key == QLatin1String("flip_h")) {
        m.flipHorizontal = !m.flipHorizontal;
    } else if (key == QLatin1String("flip_v")) {
        m.flipVertical = !m.flipVertical;
    } else if (key == QLatin1String("reset_transform")) {
        m.rotationTurns = 0;
        m.flipHorizontal = false;
        m.flipVertical = false;
    } else {
        // Keys that run an operation (wl, mip, fullscreen, info) and unknown keys leave the model
        // as it was.
        return false;
    }
    return true;
}

bool isViewKey(const QString &key)
{
    // Holds the same six keys that applyViewKey handles, so the action-key handler sends only
    // these into setState.
    static const QStringList keys{QStringLiteral("invert"), QStringLiteral("rotate_cw"), QStringLiteral("rotate_ccw"),
                                  QStringLiteral("flip_h"), QStringLiteral("flip_v"),
                                  QStringLiteral("reset_transform")};
    return keys.contains(key);
}

void applyTransformValue(DicomViewerModel &m, const QString &value)
{
    // The Transform menu's reset row carries "reset" and is mapped to the view key here. invert
    // and reset_transform are refused, so this menu can only rotate, flip or reset. Any other
    // value goes to applyViewKey, which ignores it.
    if (value == QLatin1String("reset"))
        applyViewKey(m, QStringLiteral("reset_transform"));
    else if (value != QLatin1String("invert") && value != QLatin1String("reset_transform"))
        applyViewKey(m, value);
}

BarForm barFormOf(bool tabletop, double windowWidth)
{
    // A fold takes priority over the width, so a folded window never counts as compact.
    if (tabletop) return BarForm::tabletop;
    return compact(tabletop, windowWidth) ? BarForm::compact : BarForm::wide;
}

std::optional<QString> titleOf(const DicomViewerModel &m, BarForm form)
{
    if (form == BarForm::compact) return std::nullopt;
    if (!m.currentFilePath) return QStringLiteral("DICOM Viewer");
    // With no "/" lastIndexOf returns -1, so mid starts at 0 and the whole path is shown.
    // "/a/b/scan.dcm" gives "scan.dcm".
    return m.currentFilePath->mid(m.currentFilePath->lastIndexOf(QLatin1Char('/')) + 1);
}

QList<BarControlState> appBarControls(const DicomViewerModel &m, BarForm form, bool hasVideoPlayer)
{
    const bool wide = form == BarForm::wide;
    const bool compactForm = form == BarForm::compact;
    const bool tabletop = form == BarForm::tabletop;
    const bool zoom = tabletop && deckZoomAvailable(m);
    // Sharing a video needs a player to exist; sharing an image needs a current image.
    const bool shareEnabled = m.isVideo ? hasVideoPlayer : m.currentImage.has_value();
    // The rows follow the BarControl enum order, because the app bar makes one button per row and
    // looks buttons up by int(BarControl). Each row holds control, objectName, tooltip, icon,
    // shown, enabled and amber. In the compact form only share, annotate and more are shown.
    return {
        {BarControl::share, QStringLiteral("appBarShare"),
         m.isVideo ? QStringLiteral("Share Video") : QStringLiteral("Share Image"), Icon::Share, true,
         shareEnabled, false},
        {BarControl::invert, QStringLiteral("appBarInvert"), QStringLiteral("Invert"), Icon::Invert,
         wide && !m.isVideo, true, m.invert},
        {BarControl::transform, QStringLiteral("appBarTransform"), QStringLiteral("Transform"),
         Icon::CropRotate, wide && !m.isVideo, true, false},
        {BarControl::windowLevel, QStringLiteral("appBarWindowLevel"), QStringLiteral("Window/Level"),
         Icon::Tonality, wide && wlOffered(m), true, m.wlMode},
        {BarControl::view3d, QStringLiteral("appBar3d"), m.is3dMode ? QStringLiteral("Exit 3D") : QStringLiteral("3D View"),
         Icon::Cube, wide && threeDPossible(m), true, m.is3dMode},
        {BarControl::annotate, QStringLiteral("appBarAnnotate"), QStringLiteral("Annotate"),
         m.annotationMode ? Icon::EditOff : Icon::Edit, wide || compactForm, true, m.annotationMode},
        {BarControl::fullscreen, QStringLiteral("appBarFullscreen"), QStringLiteral("Fullscreen"),
         Icon::Fullscreen, wide, true, false},
        {BarControl::info, QStringLiteral("appBarInfo"), QStringLiteral("DICOM Info"), Icon::Info, wide, true,
         false},
        {BarControl::more, QStringLiteral("appBarMore"), QStringLiteral("More"), Icon::MoreVert, compactForm,
         true, false},
        {BarControl::zoomOut, QStringLiteral("appBarZoomOut"), QStringLiteral("Zoom Out"), Icon::Remove, zoom, true,
         false},
        {BarControl::fitScreen, QStringLiteral("appBarFitScreen"), QStringLiteral("Fit to Screen"), Icon::FitScreen,
         zoom, true, false},
        {BarControl::zoomIn, QStringLiteral("appBarZoomIn"), QStringLiteral("Zoom In"), Icon::Add, zoom, true,
         false},
    };
}

QList<MenuEntry> transformMenu(const DicomViewerModel &m)
{
    QList<MenuEntry> entries{
        {QStringLiteral("Rotate 90\u00B0 CW"), QStringLiteral("rotate_cw"), Icon::RotateRight, white},
        {QStringLiteral("Rotate 90\u00B0 CCW"), QStringLiteral("rotate_ccw"), Icon::RotateLeft, white},
        {QStringLiteral("Flip Horizontal"), QStringLiteral("flip_h"), Icon::Flip,
         m.flipHorizontal ? amber : white},
        {QStringLiteral("Flip Vertical"), QStringLiteral("flip_v"), Icon::CameraFlip,
         m.flipVertical ? amber : white},
    };
    if (transformSet(m))
        entries << MenuEntry{QStringLiteral("Reset Transforms"), QStringLiteral("reset"), Icon::Reset, white70};
    return entries;
}

QList<MenuEntry> moreMenu(const DicomViewerModel &m)
{
    QList<MenuEntry> entries;
    // A video's More menu has no view rows. wlOffered and threeDPossible are also false for video,
    // so only Fullscreen and DICOM Info remain.
    if (!m.isVideo) {
        entries << MenuEntry{QStringLiteral("Invert"), QStringLiteral("invert"), Icon::Invert,
                             m.invert ? amber : white}
                << MenuEntry{QStringLiteral("Rotate 90\u00B0 CW"), QStringLiteral("rotate_cw"), std::nullopt, white}
                << MenuEntry{QStringLiteral("Rotate 90\u00B0 CCW"), QStringLiteral("rotate_ccw"), std::nullopt, white}
                << MenuEntry{QStringLiteral("Flip Horizontal"), QStringLiteral("flip_h"), std::nullopt,
                             m.flipHorizontal ? amber : white}
                << MenuEntry{QStringLiteral("Flip Vertical"), QStringLiteral("flip_v"), std::nullopt,
                             m.flipVertical ? amber : white};
        if (transformSet(m))
            entries << MenuEntry{QStringLiteral("Reset Transforms"), QStringLiteral("reset_transform"), std::nullopt,
                                 white70};
    }
    if (wlOffered(m))
        entries << MenuEntry{QStringLiteral("Window/Level"), QStringLiteral("wl"), std::nullopt,
                             m.wlMode ? amber : white};
    // Reads "3D View" also in 3D; the amber tells the mode.
    if (threeDPossible(m))
        entries << MenuEntry{QStringLiteral("3D View"), QStringLiteral("mip"), std::nullopt, m.is3dMode ? amber : white};
    entries << MenuEntry{QStringLiteral("Fullscreen"), QStringLiteral("fullscreen"), std::nullopt, white}
            << MenuEntry{QStringLiteral("DICOM Info"), QStringLiteral("info"), std::nullopt, white};
    return entries;
}

QList<DeckEntry> deckEntries(const DicomViewerModel &m)
{
    QList<DeckEntry> entries;
    entries << DeckEntry{QStringLiteral("Annotate"), m.annotationMode ? Icon::EditOff : Icon::Edit,
                         m.annotationMode, QStringLiteral("annotate")};
    if (wlOffered(m)) entries << DeckEntry{QStringLiteral("W/L"), Icon::Tonality, m.wlMode, QStringLiteral("wl")};
    if (!m.isVideo) {
        entries << DeckEntry{QStringLiteral("Invert"), Icon::Invert, m.invert, QStringLiteral("invert")}
                << DeckEntry{QStringLiteral("Rotate left"), Icon::RotateLeft, false, QStringLiteral("rotate_ccw")}
                << DeckEntry{QStringLiteral("Rotate right"), Icon::RotateRight, false, QStringLiteral("rotate_cw")}
                << DeckEntry{QStringLiteral("Flip H"), Icon::Flip, m.flipHorizontal, QStringLiteral("flip_h")}
                << DeckEntry{QStringLiteral("Flip V"), Icon::CameraFlip, m.flipVertical, QStringLiteral("flip_v")}
                << DeckEntry{QStringLiteral("Reset"), Icon::Reset, false,
                             transformSet(m) ? QStringLiteral("reset_transform") : QString()};
    }
    if (threeDPossible(m))
        entries << DeckEntry{m.is3dMode ? QStringLiteral("Exit 3D") : QStringLiteral("3D View"), Icon::Cube,
                             m.is3dMode, QStringLiteral("mip")};
    entries << DeckEntry{QStringLiteral("Full screen"), Icon::Fullscreen, false, QStringLiteral("fullscreen")}
            << DeckEntry{QStringLiteral("Info"), Icon::Info, false, QStringLiteral("info")};
    return entries;
}

// A disabled tile is white30 even when it is active.
quint32 tileColor(bool enabled, bool active)
{
    if (!enabled) return white30;
    return active ? amber : white;
}

}  // namespace ViewerCommands
