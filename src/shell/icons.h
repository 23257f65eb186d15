#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>

#include <functional>

class QPainter;

// Every icon of the application, once. Each is drawn on a 24-unit grid from
// the table in icons.cpp, so it is sharp at every size and device pixel ratio
// and takes any colour of the theme.
enum class Icon {
    Update, Privacy, Document, MedicalInformation, Mail, Check, ChevronRight, ArrowBack, PhotoLibrary, Videocam,
    FolderOpen, Folder, AddPhoto, BrokenImage, Close, Search, Person, Badge, Calendar, Label, Layers, Upload,
    Warning, Add, Remove, FitScreen, FullscreenExit, Tonality, Tune, ChevronLeft, PlayArrow, Pause,
    SkipPrevious, SkipNext, NearMe, Gesture, HorizontalRule, ArrowForward, CropSquare, CircleOutline,
    RadioButtonChecked, TextFields, Straighten, Architecture, Undo, Redo, Delete, DeleteSweep, CloudUpload,
    ArrowDropDown, PersonAdd, Save, Pen, File, Share, SelectAll, Deselect, Picture, EditNote, CloudDone,
    CloudDownload, MoreVert, Settings, FileOpen, Camera, Cloud, Server, CheckCircle, History, Male, Female,
    People, PersonSearch, Refresh, Error, Touch, Medical, Image, Tag, Body, Eye, Download, ArrowUp, ArrowDown,
    Invert, CropRotate, Cube, Edit, EditOff, Fullscreen, Info, RotateRight, RotateLeft, Flip, CameraFlip, Reset,
};

namespace Icons {
inline constexpr int count = int(Icon::Reset) + 1;

// Paints the icon into the largest square centred in rect.
void paint(QPainter &painter, const QRectF &rect, Icon icon, const QColor &color);
// A transparent pixmap of size logical pixels at the application's ratio.
QPixmap pixmap(Icon icon, const QColor &color, int size);
// A fixed-size icon for the normal and active modes. An invalid disabled
// colour leaves the disabled look to the style; a valid one draws it so.
QIcon icon(Icon icon, const QColor &color, int size = 24, const QColor &disabled = QColor());
// An icon drawn at whatever size it is asked for; disabled, it is faded.
QIcon scalable(Icon icon, const QColor &color);
// A transparent pixmap as pixmap() makes it, with draw painting on the 24-unit grid.
QPixmap gridPixmap(int size, const std::function<void(QPainter &)> &draw);
}  // namespace Icons
