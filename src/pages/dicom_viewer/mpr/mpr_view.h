#pragma once

// The widgets of the MPR view, made once and kept while the page lives: the
// view with its three panels (or the maximised one alone), each panel's
// image box with its painters, the gesture overlay used for drawing on the
// maximised panel. The page state fills them
// on every build; a slice change repaints, it makes no widget.

#include "pages/dicom_viewer/mpr/mpr_painters.h"
#include "pages/dicom_viewer/kit/pointer_gesture.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class BusySpinner;
class QTimer;

// Over the maximised panel's box in annotation mode: follows one pointer
// and turns it into taps and pans in the box's coordinates. A tap is handed
// on once the double-click time has passed; a double click drops it and
// passes on to the panel beneath.
class MprAnnotationGestureOverlay : public QWidget {
    Q_OBJECT
public:
    explicit MprAnnotationGestureOverlay(QWidget *parent = nullptr);

    // A tap still waiting for the double-click time goes.
    void dropHeldTap();
    PointerGesture *gesture() const { return m_gesture; }

    std::function<void(QPointF, QSizeF)> onTap;
    std::function<void(QPointF, QSizeF)> onPanStart;
    std::function<void(QPointF, QSizeF)> onPanUpdate;
    std::function<void()> onPanEnd;

    QSizeF _size;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void stepped(PointerTracking::Step step, QPointF at, bool dragging);

    PointerGesture *m_gesture = nullptr;
};

// What one panel shows; set by the page on every build.
struct MprPanelContent {
    std::optional<QImage> image;
    double aspect = 1;
    MprCrosshairPainter crosshair;
    std::optional<MprAnnotationPainter> annotations;
    bool lines = true;    // reference lines
    bool overlay = false;  // the drawing overlay instead, and only double clicks for the panel
    bool marked = false;   // the slice holds stored annotations
    qint64 slice = 0;
    qint64 count = 0;
    bool maximized = false;
};

class MprPanel : public QWidget {
    Q_OBJECT
public:
    MprPanel(int plane, QWidget *parent = nullptr);

    int plane() const { return m_plane; }
    void setContent(MprPanelContent content);
    const MprPanelContent &content() const { return m_content; }
    // The box of the plane's aspect ratio, centred; the reference of every gesture.
    QRectF imageBox() const;
    MprAnnotationGestureOverlay *overlay() const { return m_overlay; }
    // Paints since the panel was made, for the tests of what repaints.
    int paintCount() const { return m_paints; }
    PointerGesture *gesture() const { return m_gesture; }

    std::function<void()> onDoubleTap;
    std::function<void(double, double)> onCrossLink;  // fractions of the box
    std::function<void()> onScrollStart;
    std::function<void(double)> onScroll;  // logical pixels, down positive

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void stepped(PointerTracking::Step step, QPointF at);
    void crossLinkAt(const QPointF &position);
    void placeChildren();
    void resetPress();

    int m_plane;
    MprPanelContent m_content;
    BusySpinner *m_spinner = nullptr;
    MprAnnotationGestureOverlay *m_overlay = nullptr;
    PointerGesture *m_gesture = nullptr;
    QTimer *m_holdTimer = nullptr;  // the long press
    QPointF m_lastPosition;
    bool m_longPress = false;
    int m_paints = 0;
};

class MprView : public QWidget {
    Q_OBJECT
public:
    explicit MprView(QWidget *parent = nullptr);

    MprPanel *panel(int plane) const { return m_panels[plane]; }
    // Building shows the spinner and its text; else the panels, one alone
    // when maximised (-1: all three).
    void setLayoutState(bool building, qint64 maximizedPanel);

private:
    QWidget *m_building = nullptr;
    QWidget *m_panelsPage = nullptr;
    QWidget *m_topDivider = nullptr;
    QWidget *m_row = nullptr;
    QWidget *m_rowDivider = nullptr;
    MprPanel *m_panels[3] = {nullptr, nullptr, nullptr};
};
