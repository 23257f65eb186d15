#pragma once

// The annotations over a playing video's box: the surface its pointer
// draws on. The marks are the file's own (the image's layer), their points
// fractions of the box; they show over every frame. The video picks marks
// by rules of its own: only a selected mark is grabbed, only the grabbed
// one moves, and the marquee takes marks with a point inside it.

#include "pages/dicom_viewer/kit/pointer_gesture.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <functional>

class AnnotationController;
class AnnotationLayer;
class MarkInput;

class VideoAnnotations : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The box's laid-out size; empty before its first layout.
        std::function<QSizeF()> boxSize;
        // The followed pointer's fields, shared with the image.
        std::function<PointerGesture &()> pointer;  // the page's followed pointer
        // A text tap waits out the double-click time.
        std::function<void(std::function<void()>)> holdText;
    };

    VideoAnnotations(const ViewerContext &context, AnnotationController *annotations, Hooks hooks,
                     QObject *parent = nullptr);

    AnnotationLayer &layer() const;
    MarkInput &input() const { return *m_input; }

    QPointF _screenToVideoNormalized(QPointF point) const;
    void _onVideoAnnotationPointerDown(qint64 pointer, QPointF position);
    void _onVideoAnnotationPointerMove(qint64 pointer, QPointF position);
    void _onVideoAnnotationPointerUp(qint64 pointer, QPointF position);
    void _onVideoAnnotationPointerCancel(qint64 pointer);
    void _onVideoPanStart(QPointF position);
    void _onVideoPanUpdate(QPointF position);
    void _onVideoPanEnd();
    void _onVideoSelectDragStart(QPointF position);
    void _onVideoSelectDragUpdate(QPointF position);
    void _onVideoSelectDragEnd();
    void _onVideoAnnotationTap(QPointF position);
    // The select tool's rules on the box, points as fractions of it.
    void _videoSelectAtPoint(QPointF point);
    void _videoGrabAt(QPointF point);
    bool _videoDragTo(QPointF point);
    bool _videoDragEnd();

private:
    const ViewerContext &m_ctx;
    AnnotationController *m_annotations;
    Hooks m_hooks;
    MarkInput *m_input = nullptr;
};
