#pragma once

// The annotations of the 2D image and the annotation toolbar: the image's
// layer, the tool choice, the toolbar's commands and their keys. The
// commands act on the active layer: the image's (a video's marks are the
// file's, so the video draws on it too), or in MPR mode the layer of the
// maximised plane's shown slice, which the page gives.

#include "pages/dicom_viewer/annotations/annotation_layer.h"
#include "pages/dicom_viewer/annotations/mark_input.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QTransform>
#include <QVariantMap>

#include <functional>
#include <optional>

class AnnotationToolbar;
class QWidget;

class AnnotationController : public QObject {
    Q_OBJECT
public:
    // What other areas give: the image view and the pointer are theirs.
    struct Hooks {
        std::function<QTransform()> viewMatrix;
        std::function<QSizeF()> viewerSize;
        // The magnifier's place on screen and its focus in image pixels; none hides it.
        std::function<void(std::optional<QPointF>, std::optional<QPointF>)> magnifier;
        // A text tap waits out the double-click time.
        std::function<void(std::function<void()>)> holdText;
        // The MPR's layer: the maximised plane's shown slice.
        std::function<AnnotationLayer &()> mprLayer;
        // Reads the stored rows of the maximised plane's slice.
        std::function<void()> loadMprShownSlice;
    };

    AnnotationController(const ViewerContext &context, Hooks hooks, QObject *parent = nullptr);

    AnnotationLayer &layer() { return *m_layer; }
    const AnnotationLayer &layer() const { return *m_layer; }
    // The pointer over the 2D image, turned into the image's marks.
    MarkInput &input() const { return *m_input; }
    AnnotationToolbar *annotationToolbar() const { return m_annotationToolbar; }
    double textDialogStartSize() const { return m_textStartSize; }

    // The toolbar in its place, in line with the model; built on first use.
    void syncToolbar(QWidget *host, bool folded);
    // The page closes: a pending save runs now.
    void dispose();
    // Before an open: the last image's pending marks are stored, and what
    // the store answers later no longer marks the next image's.
    void finishFile();
    // A new file: no marks, no redo, no selection and no gesture go on.
    void resetForOpen();

    // The viewer-to-image mapping and screen radii in image pixels.
    QPointF _screenToImage(QPointF viewerPoint) const;
    double _displayScale() const;
    double _screenRadius(double radius) const;

    // The text tool's dialog on the 2D image, from the size last chosen.
    QCoro::Task<std::optional<QVariantMap>> _showTextInputDialog();
    // Drops a gesture in progress: tracking, the shape, marquee, drag and angle taps.
    void _endAnnotationGesture();
    void _scheduleAnnotationSave();
    // Stores the shown marks under the image's UID; a copy of the records is
    // taken now and the store finishes after the page may be gone.
    void _saveAnnotationsNow();

    // The toolbar's commands.
    void _toggleAnnotation();
    void _selectTool(AnnotationTool tool);
    void _applyColorToSelected(quint32 color);
    void _applyStrokeToSelected(double width);
    void _applyFontSizeToSelected(double size);
    void _undoAnnotation();
    void _redoAnnotation();
    void _deleteSelected();
    void _clearAnnotations();
    // The toolbar's commands act on the maximised plane's slice: MPR mode with a maximised panel.
    bool _mprContext() const;
    // MPR mode without a maximised panel: the commands act on nothing.
    bool _mprWithoutPanel() const;
    // The layer the toolbar's commands act on: the MPR's in MPR context, none
    // in MPR mode without a maximised panel, else the image's.
    AnnotationLayer *activeLayer() const;
    // The selection the toolbar's commands use, indices past the list dropped: the active layer's.
    IndexSet _toolbarSelection() const;

Q_SIGNALS:
    // A shape drawn by hand: the shown marks become the local ones.
    void drawnLocally();
    // The followed pointer and its drag are to be forgotten.
    void gestureEnded();
    // Another tool: a tap made with the last one must never land.
    void toolChanged();
    void uploadRequested();
    // Annotation mode switched (a video pauses or saves).
    void modeChanged();

private:
    MarkInput::Surface imageSurface();
    void _buildAnnotationToolbar(QWidget *host);
    void showMagnifier(std::optional<QPointF> screen, std::optional<QPointF> focus);

    const ViewerContext &m_ctx;
    Hooks m_hooks;
    AnnotationLayer *m_layer = nullptr;
    MarkInput *m_input = nullptr;
    AnnotationToolbar *m_annotationToolbar = nullptr;
    QList<QObject *> m_annotationKeys;
    double m_textStartSize = 16;  // the text dialog's starting size
};
