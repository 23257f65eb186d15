#pragma once

// The 3D view's widget: the last rendered picture on black, fitted and
// scaled about the centre by the display zoom, a busy indicator while a
// render runs, the two labels and the round reset button.
//
// One scale gesture in its desktop forms: a left-button drag is the
// one-pointer form; a touch pinch (QPinchGesture), a touchpad zoom
// (QNativeGestureEvent) and the wheel (x1.1 a notch, ending 250 ms after the
// last notch) are the two-pointer form. One gesture at a time; a pinch that
// starts during a drag takes it over.

#include "pages/dicom_viewer/image/frame_pixmaps.h"

#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class BusySpinner;
class QAbstractButton;
class QLabel;

class VolumeView : public QWidget {
    Q_OBJECT
public:
    explicit VolumeView(QWidget *parent = nullptr);

    struct Content {
        std::optional<QImage> image;
        double zoom = 1;
        bool busy = false;
        QString viewLabel;
        QString windowLabel;
    };
    void setContent(Content content);
    const Content &content() const { return m_content; }
    // Where the picture is painted, in the view's coordinates.
    QRectF pictureRect() const;

    QLabel *viewLabel() const { return m_viewLabel; }
    QLabel *windowLabel() const { return m_windowLabel; }
    BusySpinner *busyIndicator() const { return m_busy; }
    QAbstractButton *resetButton() const { return m_reset; }
    bool gestureActive() const { return m_active != Gesture::none; }

    std::function<void()> onScaleStart;
    // pointers below 2: delta is the movement since the last update; 2: scale is since the start.
    std::function<void(int pointers, QPointF delta, double scale)> onScaleUpdate;
    std::function<void()> onScaleEnd;
    std::function<void()> onReset;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    enum class Gesture { none, drag, pinch, touchpad, wheel };
    bool begin(Gesture gesture);
    void finish(Gesture gesture);
    void pinchTo(double scale);
    void placeOverlays();

    Content m_content;
    FramePixmaps m_picture;
    QLabel *m_viewLabel = nullptr;
    QLabel *m_windowLabel = nullptr;
    BusySpinner *m_busy = nullptr;
    QAbstractButton *m_reset = nullptr;

    Gesture m_active = Gesture::none;
    QPointF m_lastMouse;
    double m_wheelDelta = 0;    // angle delta since the wheel pinch began
    double m_touchpadScale = 1;  // product of the touchpad's steps
    QTimer m_wheelEnd;           // ends a wheel or touchpad pinch that says nothing more
};
