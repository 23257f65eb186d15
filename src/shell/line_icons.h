#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <functional>

class QPainter;

// Small line icons drawn on a 24-unit grid, so the pages need no icon font
// or image files. Sizes are logical pixels; the device pixel ratio is the
// application's.
enum class LineIcon {
    Update,
    Privacy,
    Document,
    MedicalInformation,
    Mail,
    Check,
    ChevronRight,
    ArrowBack,
    PhotoLibrary,
    Videocam,
    FolderOpen,
    Folder,
    AddPhoto,
    BrokenImage,
    Close,
    Search,
    Person,
    Badge,
    Calendar,
    Label,
    Layers,
    Upload,
    Warning,
    Add,
    Remove,
    FitScreen,
    FullscreenExit,
    Tonality,
    Tune,
    ChevronLeft,
    PlayArrow,
    Pause,
    SkipPrevious,
    SkipNext,
    // Annotation tools and edit commands.
    NearMe,
    Gesture,
    HorizontalRule,
    ArrowForward,
    CropSquare,
    CircleOutline,
    RadioButtonChecked,
    TextFields,
    Straighten,
    Architecture,
    Undo,
    Redo,
    Delete,
    DeleteSweep,
    CloudUpload,
    ArrowDropDown,
    // Local files and the create-patient page.
    PersonAdd,
    Save,
    Pen,
    File,
    Share,
    SelectAll,
    Deselect,
    Picture,
    // The viewer's annotation-source banner.
    EditNote,
    CloudDone,
    CloudDownload,
    MoreVert,
};

QPixmap lineIconPixmap(LineIcon icon, const QColor &color, int size);
// A transparent pixmap of size logical pixels at the application's ratio,
// with draw painting on the 24-unit grid; other icon sets draw through it.
QPixmap gridIconPixmap(int size, const std::function<void(QPainter &)> &draw);
QIcon lineIcon(LineIcon icon, const QColor &color, int size = 24);
