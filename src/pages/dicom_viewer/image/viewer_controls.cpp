/*
 * Builds the small widgets laid over the image: a zoom button that runs a callback on click, a
 * badge that shows the controller's scale and resets it on a tap, a round lens that clips a
 * magnifier painter, and a spinner turned by a timer. The badge reads the controller again on
 * every valueChanged signal, and one geometry result sets its text, click handler, cursor and
 * style state together. The lens repaints only when the new painter reports that it differs from
 * the old one. The spinner's timer runs only while the widget is shown.
 */
#include "pages/dicom_viewer/image/viewer_controls.h"

#include "pages/dicom_viewer/image/dicom_image_painter.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/kit/bar_controls.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "shell/app_style.h"
#include "shell/clickable.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

ZoomButton::ZoomButton(Icon icon, const QString &tooltip, std::function<void()> onPressed, QWidget *parent)
    : QToolButton(parent)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setIcon(Icons::icon(icon, Qt::white, 20));
    setIconSize(QSize(20, 20));
    setFixedSize(36, 36);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    AppStyle::setLook(this, "viewerZoomButton");
    // The callback is moved into the lambda and tested there, so a button made with an empty
    // action does nothing when clicked.
    connect(this, &QToolButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) onPressed();
    });
}

ZoomBadge::ZoomBadge(TransformationController *controller, std::function<void()> onReset, QWidget *parent)
    : QLabel(parent), m_controller(controller), m_onReset(std::move(onReset))
{
    setObjectName(QStringLiteral("zoomBadge"));
    setTextFormat(Qt::PlainText);
    AppStyle::setLook(this, "viewerZoomBadge");
    m_click = Clickable::attach(this, [this] {
        if (m_onReset) m_onReset();
    });
    connect(controller, &TransformationController::valueChanged, this, &ZoomBadge::refresh);
    // Called once here so the badge shows a value before the controller first changes.
    refresh();
}

void ZoomBadge::refresh()
{
    // Once the controller is destroyed the QPointer reads null, and the badge then shows scale 1.
    const ViewerGeometry::ZoomBadge badge = ViewerGeometry::zoomBadge(m_controller ? m_controller->scale() : 1);
    m_resets = badge.resets;
    // The click handler, the cursor and the style state all follow the one resets flag, so a badge
    // that cannot reset neither reacts to a tap nor looks clickable.
    m_click->setActive(m_resets);
    setText(badge.text);
    setCursor(m_resets ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Brighter while a tap resets.
    BarControls::setStyleState(this, "resets", m_resets);
    // The label resizes to fit, since the width of the text changes with the percentage and the
    // mark.
    adjustSize();
}

MagnifierLens::MagnifierLens(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("magnifierLens"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const int side = int(ViewerGeometry::lensSize);
    setFixedSize(side, side);
}

void MagnifierLens::setPainter(MagnifierPainter painter)
{
    // The comparison is made before the move because the old painter is overwritten next; an equal
    // painter skips the repaint.
    const bool changed = painter.shouldRepaint(m_painter);
    m_painter = std::move(painter);
    if (changed) update();
}

void MagnifierLens::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath circle;
    circle.addEllipse(box);
    p.save();
    // The clip keeps the black fill and the painted image inside the circle. Restoring the painter
    // afterwards lets the ring draw without the clip.
    p.setClipPath(circle);
    p.fillRect(box, Qt::black);
    m_painter.paint(p, box.size());
    p.restore();
    p.setPen(QPen(QColor::fromRgba(ViewerPaint::amber), 2));
    p.setBrush(Qt::NoBrush);
    // The ellipse is inset by 1 so the 2-pixel pen lies wholly inside the widget and is not cut at
    // its edge.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
}

BusySpinner::BusySpinner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("loadingSpinner"));
    setFixedSize(40, 40);
    m_timer = new QTimer(this);
    // At 16 ms per tick and 6 degrees per step, a full turn takes 60 ticks, about 0.96 s.
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(m_colour, 4, Qt::SolidLine, Qt::RoundCap));
    // Qt measures these angles in sixteenths of a degree. The arc spans 270 degrees and starts at
    // minus m_angle, so it turns clockwise as m_angle grows.
    p.drawArc(QRectF(rect()).adjusted(4, 4, -4, -4), -m_angle * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer starts here and stops in hideEvent, so a hidden spinner schedules no repaints.
    m_timer->start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}
