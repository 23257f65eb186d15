#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The pages' icons, drawn from paths so they are sharp at every size and
// take any colour of the theme.
enum class Glyph {
    Settings, FolderOpen, FileOpen, Camera, Cloud, Server, Add, CheckCircle,
    Delete, Document, ChevronRight, MoreVert, History,
    Person, Male, Female, People, PersonSearch, Search, Close, Refresh, Error, Touch, Layers,
    Folder, Calendar, Medical, Image, Tag, Badge, Body, Eye, Download, Upload, ArrowBack,
    ArrowUp, ArrowDown
};

// Paints the glyph, designed on a 24 by 24 grid, scaled into the rectangle.
void paintGlyph(QPainter &painter, const QRectF &rect, Glyph glyph, const QColor &color);
QIcon glyphIcon(Glyph glyph, const QColor &color);
