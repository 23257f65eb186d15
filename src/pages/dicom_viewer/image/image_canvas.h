#pragma once

// The image view: a canvas that paints the image painter under the zoom
// and pan matrix. The wheel (around the cursor) and a pinch zoom within the
// limits; a drag pans while panning is on. While the pointer listener is on,
// the one pointer it follows goes to the page instead (mouse id 0, touch
// points from 1), in viewer coordinates. A double click asks for fullscreen.

#include "pages/dicom_viewer/image/dicom_image_painter.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class PointerGesture;
class QTouchEvent;
class TransformationController;

class ImageCanvas : public QWidget {
    Q_OBJECT
public:
    struct Pointer {
        std::function<void(qint64, QPointF)> down, move;
        std::function<void(qint64)> up, cancel;
    };

    ImageCanvas(TransformationController *controller, QWidget *parent = nullptr);

    void setPainter(DicomImagePainter painter);
    const DicomImagePainter &painter() const { return m_painter; }

    void setScaleLimits(double lowest, double highest);
    void setPanEnabled(bool on) { m_panEnabled = on; }
    void setScaleEnabled(bool on) { m_scaleEnabled = on; }
    // The listener: while set, the followed pointer goes to these callbacks.
    void setPointerListener(std::optional<Pointer> listener);
    bool listening() const { return m_listener.has_value(); }
    double lowestScale() const { return m_lowest; }
    double highestScale() const { return m_highest; }
    PointerGesture *gesture() const { return m_gesture; }

Q_SIGNALS:
    void doubleClicked();
    void sizeChanged(QSizeF size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    void zoomBy(double factor, const QPointF &focal);
    void follow();
    bool touch(QTouchEvent *event);

    QPointer<TransformationController> m_controller;
    DicomImagePainter m_painter;
    double m_lowest = 0.5;
    double m_highest = 5.0;
    bool m_panEnabled = true;
    bool m_scaleEnabled = true;
    std::optional<Pointer> m_listener;
    PointerGesture *m_gesture = nullptr;

    QPointF m_lastMouse;
    // Touch: the pinch of two points, by their distance and centre.
    double m_pinchDistance = 0;
    QPointF m_pinchCentre;
};
