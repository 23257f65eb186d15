#pragma once

// The annotations over a playing video's box: its pointer, shapes, taps,
// select drags and the text dialog. The marks are the file's own (the
// image's layer), their points fractions of the box; they show over every
// frame.

#include "pages/dicom_viewer/kit/pointer_gesture.h"
#include "pages/dicom_viewer/kit/viewer_context.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <functional>

class AnnotationController;
class AnnotationLayer;

class VideoAnnotations : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The box's laid-out size; empty before its first layout.
        std::function<QSizeF()> boxSize;
        // The followed pointer's fields, shared with the image.
        std::function<PointerGesture &()> pointer;  // the page's followed pointer
        std::function<void(std::function<void()>)> holdTap;
    };

    VideoAnnotations(const ViewerContext &context, AnnotationController *annotations, Hooks hooks,
                     QObject *parent = nullptr);

    AnnotationLayer &layer() const;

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
    void _videoSelectAtPoint(QPointF point);
    QCoro::Task<void> _showVideoTextAnnotationDialog(QPointF point);

private:
    const ViewerContext &m_ctx;
    AnnotationController *m_annotations;
    Hooks m_hooks;
};
