/*
 * Carries out the annotation toolbar's edit commands as plain list operations and supplies the
 * toolbar's menu entries and face sizes. Undo, delete and clear move marks from the paths list
 * onto the redo stack, and redo moves the last one back to the end of paths. The selection is a
 * list of indices into paths that each command trims or clears. The style setters write through
 * each mark's pointer, so a const list is enough, and they touch only indices that pass the
 * validity check.
 */
#include "pages/dicom_viewer/annotations/annotation_edits.h"

#include <algorithm>
#include <cmath>

namespace AnnotationEdits {

namespace {
// An index counts only if it lies inside the list and its pointer is not null.
bool valid(const DrawnPathList &paths, qint64 index)
{
    return index >= 0 && index < paths.size() && paths[index];
}
}  // namespace

void undo(Lists lists)
{
    if (lists.paths.isEmpty()) return;
    lists.redoStack << lists.paths.takeLast();
    const qint64 size = lists.paths.size();
    // Any index at or past the new size is dropped; e.g. three paths with selection {2,0}: after
    // undo the size is 2 and the selection becomes {0}.
    lists.selection.removeIf([size](qint64 index) { return index >= size; });
}

void redo(Lists lists)
{
    if (lists.redoStack.isEmpty()) return;
    lists.paths << lists.redoStack.takeLast();
}

bool deleteSelected(Lists lists)
{
    if (lists.selection.isEmpty()) return false;
    // Removing from the highest index down keeps the lower indices pointing at the same marks; for
    // selection {1,3,1}, sort and unique give 3,1, so the mark at 3 goes first and then the one at
    // 1.
    IndexSet order = lists.selection;
    std::sort(order.begin(), order.end(), std::greater<>());
    order.erase(std::unique(order.begin(), order.end()), order.end());
    bool removed = false;
    for (qint64 index : std::as_const(order)) {
        if (index < 0 || index >= lists.paths.size()) continue;
        lists.redoStack << lists.paths.takeAt(index);
        removed = true;
    }
    // The selection is emptied even when nothing was removed; the result tells the caller whether
    // any mark moved.
    lists.selection.clear();
    return removed;
}

void clear(Lists lists)
{
    while (!lists.paths.isEmpty()) lists.redoStack << lists.paths.takeLast();
    lists.selection.clear();
}

IndexSet validSelection(const DrawnPathList &paths, const IndexSet &selection)
{
    IndexSet kept;
    for (qint64 index : selection)
        if (valid(paths, index) && !kept.contains(index)) kept << index;
    return kept;
}

void applyColor(const DrawnPathList &paths, const IndexSet &selection, quint32 color)
{
    for (qint64 index : validSelection(paths, selection)) paths[index]->color = color;
}

void applyStroke(const DrawnPathList &paths, const IndexSet &selection, double width)
{
    for (qint64 index : validSelection(paths, selection)) paths[index]->strokeWidth = width;
}

void applyFontSize(const DrawnPathList &paths, const IndexSet &selection, double size)
{
    // Only text marks take the size, so a mixed selection leaves its shapes unchanged.
    for (qint64 index : validSelection(paths, selection))
        if (paths[index]->tool == AnnotationTool::text) paths[index]->fontSize = size;
}

bool selectionHasText(const DrawnPathList &paths, const IndexSet &selection)
{
    const IndexSet kept = validSelection(paths, selection);
    return std::any_of(kept.begin(), kept.end(),
                       [&](qint64 index) { return paths[index]->tool == AnnotationTool::text; });
}

const QList<ToolEntry> &toolEntries()
{
    // Built once on first call from the shapes' toolbar order and labels, then handed out by
    // reference.
    static const QList<ToolEntry> entries = [] {
        QList<ToolEntry> out;
        for (AnnotationTool tool : AnnotationShapes::toolbarOrder())
            out << ToolEntry{QString::fromLatin1(AnnotationShapes::shapeOf(tool).label), tool};
        return out;
    }();
    return entries;
}

const QList<quint32> &swatchColors()
{
    static const QList<quint32> colors{0xFFF44336, 0xFF4CAF50, 0xFF2196F3, 0xFFFFEB3B, 0xFFFF9800, 0xFF9C27B0,
                                       0xFFFFFFFF, 0xFF00BCD4, 0xFFE91E63, 0xFF009688, 0xFFCDDC39, 0xFFFFC107};
    return colors;
}

const QList<double> &strokeWidths()
{
    static const QList<double> widths{1, 2, 3, 5, 8};
    return widths;
}

const QList<double> &fontSizes()
{
    static const QList<double> sizes{10, 14, 18, 24, 32, 42};
    return sizes;
}

double strokeFaceHeight(double width)
{
    // E.g. width 8 draws a bar 6 high on the face but 8 high in the menu entry.
    return std::clamp(width, 1.0, 6.0);
}

double strokeEntryHeight(double width)
{
    return std::clamp(width, 1.0, 8.0);
}

QString pixelText(double width)
{
    // Rounded to the nearest whole number, halves away from zero, so 2.5 shows as "3px".
    return QString::number(std::llround(width)) + QStringLiteral("px");
}

QString pointText(double size)
{
    return QString::number(std::llround(size)) + QStringLiteral("pt");
}

double fontEntryGlyphSize(double size)
{
    // E.g. size 10 gives 10, 24 gives 12 and 42 gives 20.
    return std::clamp(size / 2, 10.0, 20.0);
}

QString selectionLine(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" selected  \u2022  Tap to toggle  \u2022  Drag to move/resize");
}

}  // namespace AnnotationEdits
