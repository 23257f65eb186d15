#pragma once

// The edit commands of the annotation toolbar as list operations, and the
// toolbar's rules: what is enabled, the faces' sizes, the menus' entries.
// No widgets, so their order rules are tested without a screen.

#include "pages/dicom_viewer/annotations/annotation_shapes.h"
#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QList>
#include <QString>

namespace AnnotationEdits {

// The lists one command works on.
struct Lists {
    DrawnPathList &paths;
    DrawnPathList &redoStack;
    IndexSet &selection;
};

// The last mark goes onto the redo stack; selected indices past the end go.
void undo(Lists lists);
// The last undone mark comes back at the end, unselected.
void redo(Lists lists);
// Highest index first, each removed mark onto the redo stack; whether one went.
bool deleteSelected(Lists lists);
// Every mark onto the redo stack from the last to the first.
void clear(Lists lists);

// Selected indices that exist, in selection order.
IndexSet validSelection(const DrawnPathList &paths, const IndexSet &selection);
void applyColor(const DrawnPathList &paths, const IndexSet &selection, quint32 color);
void applyStroke(const DrawnPathList &paths, const IndexSet &selection, double width);
// Texts only.
void applyFontSize(const DrawnPathList &paths, const IndexSet &selection, double size);
bool selectionHasText(const DrawnPathList &paths, const IndexSet &selection);

// What the toolbar shows and enables.
struct ToolbarState {
    bool hasSelection = false;
    bool hasAnnotations = false;
    bool canRedo = false;
    bool mprMode = false;
    bool undoEnabled() const { return hasAnnotations; }
    bool redoEnabled() const { return canRedo; }
    bool deleteShown() const { return hasSelection; }
    bool clearEnabled() const { return hasAnnotations; }
    bool uploadEnabled() const { return hasAnnotations && !mprMode; }
    bool operator==(const ToolbarState &) const = default;
};

// The tools row in order.
struct ToolEntry {
    QString label;
    AnnotationTool tool;
};
const QList<ToolEntry> &toolEntries();

const QList<quint32> &swatchColors();
const QList<double> &strokeWidths();
const QList<double> &fontSizes();

// The stroke face's bar: the width clamped to 1..6; the menu's bars to 1..8.
double strokeFaceHeight(double width);
double strokeEntryHeight(double width);
// "5px", "16pt".
QString pixelText(double width);
QString pointText(double size);
// The bold "A" of a font-size entry: half the size clamped to 10..20.
double fontEntryGlyphSize(double size);

QString selectionLine(qsizetype count);

}  // namespace AnnotationEdits
