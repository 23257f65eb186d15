#pragma once

// Pointer steps over one surface turned into edits of its layer: a drag
// draws the tool's shape, taps place a tapped tool's points, a tap asks the
// text dialog and places its text, and the select tool picks, moves and
// bands marks. What a tool takes is its shape's; what differs between the
// surfaces (the image, an MPR panel, the video box) is the Surface: how a
// screen point maps into the layer, how marks are picked, which dialog asks
// for a text, and what a new mark does to the selection and the tool.

#include "pages/dicom_viewer/kit/drawn_path.h"
#include "pages/dicom_viewer/kit/pointer_tracking.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <QVariantMap>

#include <functional>
#include <optional>

class AnnotationLayer;

class MarkInput : public QObject {
    Q_OBJECT
public:
    // The select tool's rules, points in the layer's space; none set: marks
    // are not picked on this surface.
    struct Picking {
        std::function<void(QPointF)> tap;
        std::function<void(QPointF)> dragStart;
        // Whether a mark moved (the lens follows it).
        std::function<bool(QPointF)> dragUpdate;
        // Whether a grabbed mark had moved: the save is due.
        std::function<bool()> dragEnd;
    };

    struct Surface {
        // A screen point of the surface in the layer's space.
        std::function<QPointF(QPointF)> toLayer;
        Picking picking;
        // A text tap waits out the double-click time here; none: it lands now.
        std::function<void(std::function<void()>)> holdText;
        // The text dialog with its size ({"text", "fontSize"}), or the plain
        // one (the text alone) when set.
        std::function<QCoro::Task<std::optional<QVariantMap>>()> sizedText;
        std::function<QCoro::Task<std::optional<QString>>()> plainText;
        // A plain text's size: the stroke times this, or 16 when 0.
        double textSizePerStroke = 0;
        // A mark placed by taps is selected and the tool goes back to select;
        // else the selection and the tool stay.
        bool tappedMarksSelect = true;
        // Where the new mark goes; by default onto the layer.
        std::function<void(DrawnPathPtr, bool select)> commit;
        // The magnifier's place on screen and its focus in the layer; none hides it.
        std::function<void(std::optional<QPointF>, std::optional<QPointF>)> lens;
    };

    MarkInput(const ViewerContext &context, AnnotationLayer &layer, Surface surface, QObject *parent = nullptr);

    AnnotationLayer &layer() const { return m_layer; }
    QPointF toLayer(QPointF screen) const { return m_surface.toLayer ? m_surface.toLayer(screen) : screen; }

    // A step of the followed pointer; down is where it went down.
    void step(PointerTracking::Step step, QPointF position, QPointF down);

    // The steps, positions in the surface's screen points unless named layer points.
    void _onAnnotationTapAt(QPointF position);
    // A drag begins where the pointer went down.
    void dragStarted(QPointF down);
    void dragMoved(QPointF position);
    void dragEnded();
    void _onPanStart(QPointF position);
    void _onPanUpdate(QPointF position);
    void _onPanEnd();
    void _onAngleTapAt(QPointF layerPoint);
    QCoro::Task<void> _onTextTapAt(QPointF layerPoint);
    void _onSelectTapAt(QPointF layerPoint);
    void _onSelectDragStart(QPointF position);
    void _onSelectDragUpdate(QPointF position);
    void _onSelectDragEnd();
    // A pointer cancel: an unfinished shape or band goes, a move made stays.
    void _cancelAnnotationGesture();

Q_SIGNALS:
    // A shape drawn by drag was committed.
    void drawnByHand();

private:
    bool picks() const { return bool(m_surface.picking.tap); }
    // What a drag does with the tool now: picks marks, draws a shape, or nothing.
    bool selecting() const;
    bool drawing() const;
    void showLens(std::optional<QPointF> screen, std::optional<QPointF> focus);
    void commitTapped(DrawnPathPtr mark);
    void commit(DrawnPathPtr mark, bool select);

    const ViewerContext &m_ctx;
    AnnotationLayer &m_layer;
    Surface m_surface;
};
