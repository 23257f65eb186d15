/*
 * Builds the MPR view's widgets and paints its panels. MprView stacks a building page over a page
 * of three MprPanels: plane 0 on top, planes 1 and 2 side by side below. setLayoutState chooses
 * which of these are visible. Each MprPanel paints the MprPanelContent the page hands to
 * setContent: its image fitted into a box of its aspect, the annotation and crosshair painters
 * inside that box, orientation letters, name, slice counter and a full-screen icon. The panel's
 * PointerGesture turns drags and the wheel into scroll amounts, taps and long presses into
 * cross-link fractions, and double clicks into onDoubleTap. In drawing mode the
 * MprAnnotationGestureOverlay over the box takes the pointer and reports taps and pans in box
 * coordinates instead.
 */
#include "pages/dicom_viewer/mpr/mpr_view.h"

#include "pages/dicom_viewer/mpr/mpr_geometry.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "shell/app_style.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {
// Pixel inset of the name, the counter and the full-screen icon from the panel's edges.
constexpr int margin = 8;
const QColor lightGrey(0xE0, 0xE0, 0xE0);
const QColor dividerGrey(0x61, 0x61, 0x61);

// A 2-pixel bar filled with dividerGrey; only its thickness is fixed, so the layout stretches it
// along the other axis.
QWidget *divider(QWidget *parent, bool horizontal)
{
    auto *line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, dividerGrey);
    line->setPalette(palette);
    if (horizontal)
        line->setFixedHeight(2);
    else
        line->setFixedWidth(2);
    return line;
}

QFont boldFont(const QFont &base, int pixels)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setBold(true);
    return font;
}

// A letter centred on a point, with a dark shadow under it.
void drawLetter(QPainter &p, const QString &letter, const QPointF &centre)
{
    const QFontMetricsF metrics(p.font());
    // The text box is the letter's advance by the font height, centred on the point; the shadow is
    // drawn first, one pixel down and right, so the light letter lies over it.
    const QSizeF size(metrics.horizontalAdvance(letter), metrics.height());
    const QRectF box(centre - QPointF(size.width() / 2, size.height() / 2), size);
    p.setPen(QColor(0, 0, 0, 200));
    p.drawText(box.translated(1, 1), Qt::AlignCenter, letter);
    p.setPen(lightGrey);
    p.drawText(box, Qt::AlignCenter, letter);
}

// Four corner brackets pointing out (full screen) or in (leave it).
void drawFullscreenIcon(QPainter &p, const QRectF &r, bool leave, const QColor &colour)
{
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::SquareCap));
    // Each arm is 0.32 of the width, 5.12 px for the 16-px icon. sx and sy point from each corner
    // into the rect: (1,1), (-1,1), (-1,-1), (1,-1). Unmaximised, the arms start at the corner and
    // run inward along the edges. To leave, the bend moves inward by a on both axes and the arms
    // run back toward the edges.
    const double a = r.width() * 0.32;
    const QPointF corners[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
    for (int i = 0; i < 4; ++i) {
        const QPointF c = corners[i];
        const double sx = (i == 1 || i == 2) ? -1 : 1;
        const double sy = (i >= 2) ? -1 : 1;
        QPointF at = c;
        if (leave) at = c + QPointF(sx * a, sy * a);
        const double dx = leave ? -sx * a : sx * a;
        const double dy = leave ? -sy * a : sy * a;
        p.drawLine(at, at + QPointF(dx, 0));
        p.drawLine(at, at + QPointF(0, dy));
    }
}

// A note with a pencil across its corner: the slice holds annotations.
void drawEditNoteIcon(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const double w = r.width(), h = r.height();
    for (int i = 0; i < 3; ++i) {
        // Three text lines at 25%, 45% and 65% of the height, from 10% of the width; the third
        // ends at 40% instead of 60%.
        const double y = r.top() + h * (0.25 + 0.2 * i);
        p.drawLine(QPointF(r.left() + w * 0.1, y), QPointF(r.left() + w * (i == 2 ? 0.4 : 0.6), y));
    }
    // The pencil is one closed five-point outline from the lower middle up to the right, drawn
    // unfilled because the brush was cleared above.
    QPainterPath pencil;
    pencil.moveTo(r.left() + w * 0.5, r.bottom() - h * 0.05);
    pencil.lineTo(r.left() + w * 0.55, r.bottom() - h * 0.25);
    pencil.lineTo(r.right() - w * 0.2, r.top() + h * 0.4);
    pencil.lineTo(r.right() - w * 0.05, r.top() + h * 0.55);
    pencil.lineTo(r.left() + w * 0.7, r.bottom() - h * 0.1);
    pencil.closeSubpath();
    p.drawPath(pencil);
}
}  // namespace

// ---------------------------------------------------------------- overlay

MprAnnotationGestureOverlay::MprAnnotationGestureOverlay(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mprAnnotationOverlay"));
    // Without a system background the panel's image and painted marks show through the overlay.
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(false);
    PointerGesture::Options options;
    // The first click of a double click was no tap; the panel beneath leaves the maximised state.
    options.doubleClick = PointerGesture::DoubleClick::passOn;
    options.cancelOnLeave = false;
    m_gesture = new PointerGesture(this, options);
    connect(m_gesture, &PointerGesture::stepped, this, &MprAnnotationGestureOverlay::stepped);
}

void MprAnnotationGestureOverlay::dropHeldTap()
{
    m_gesture->dropHeldTap();
}

void MprAnnotationGestureOverlay::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // _size is the overlay's own size; placeChildren sets the geometry to the image box, so
    // reported positions are in box pixels. Every step below except the end is dropped while this
    // size is empty.
    _size = QSizeF(size());
}

void MprAnnotationGestureOverlay::stepped(PointerTracking::Step step, QPointF at, bool dragging)
{
    using PointerTracking::Step;
    switch (step) {
    case Step::dragStarted:
        // The drawing starts where the pointer went down.
        if (!_size.isEmpty() && onPanStart) onPanStart(m_gesture->downPosition().value_or(at), _size);
        if (!_size.isEmpty() && onPanUpdate) onPanUpdate(at, _size);
        break;
    case Step::dragMoved:
        if (!_size.isEmpty() && onPanUpdate) onPanUpdate(at, _size);
        break;
    case Step::dragEnded:
        if (onPanEnd) onPanEnd();
        break;
    case Step::tap:
        // Taps wait out the double-click time: a text tap's dialog would take
        // the second click, and an angle tap would stay behind.
        if (!_size.isEmpty())
            m_gesture->holdTap([this, at, size = _size] {
                if (onTap) onTap(at, size);
            });
        break;
    case Step::cancelled:
        // A lost grab ends the tracking; a drawing in progress is kept.
        if (dragging && onPanEnd) onPanEnd();
        break;
    default: break;
    }
}

// ---------------------------------------------------------------- panel

MprPanel::MprPanel(int plane, QWidget *parent) : QWidget(parent), m_plane(plane)
{
    // The object name carries the plane number, e.g. "mprPanel2".
    setObjectName(QStringLiteral("mprPanel%1").arg(plane));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setMinimumSize(40, 40);

    m_spinner = new BusySpinner(this);
    m_spinner->setFixedSize(24, 24);
    m_overlay = new MprAnnotationGestureOverlay(this);
    m_overlay->hide();

    PointerGesture::Options options;
    options.cancelOnLostGrab = false;
    options.cancelOnLeave = false;
    m_gesture = new PointerGesture(this, options);
    connect(m_gesture, &PointerGesture::stepped, this,
            [this](PointerTracking::Step step, QPointF at, bool) { stepped(step, at); });
    // A double click stops the long-press timer and clears m_longPress before onDoubleTap, so a
    // hold begun by the second click cannot cross-link.
    connect(m_gesture, &PointerGesture::doubleClicked, this, [this] {
        resetPress();
        if (onDoubleTap) onDoubleTap();
    });

    m_holdTimer = new QTimer(this);
    m_holdTimer->setSingleShot(true);
    // Fires after the platform's press-and-hold interval. If the pointer is still down and not
    // dragging, the press becomes a long press: it cross-links at the press point, and later holds
    // and moves follow the pointer instead of scrolling.
    connect(m_holdTimer, &QTimer::timeout, this, [this] {
        const std::optional<QPointF> &press = m_gesture->downPosition();
        if (!press || m_gesture->isDragging()) return;
        m_longPress = true;
        crossLinkAt(*press);
    });
}

QRectF MprPanel::imageBox() const
{
    // Worked out from the current widget size on every call, so the box follows resizes without
    // being stored.
    return MprGeometry::fittedBox(QSizeF(size()), m_content.aspect);
}

void MprPanel::setContent(MprPanelContent content)
{
    // A present annotation painter, old or new, always forces a repaint, because its paths and
    // selection are not compared here. Images are compared by cacheKey, not by pixels.
    const bool repaint = m_content.image.has_value() != content.image.has_value() ||
                         (content.image && m_content.image->cacheKey() != content.image->cacheKey()) ||
                         m_content.aspect != content.aspect || content.crosshair.shouldRepaint(m_content.crosshair) ||
                         content.annotations.has_value() || m_content.annotations.has_value() ||
                         m_content.lines != content.lines || m_content.overlay != content.overlay ||
                         m_content.marked != content.marked || m_content.slice != content.slice ||
                         m_content.count != content.count || m_content.maximized != content.maximized;
    // Only the overlay flag, the aspect and whether an image is present move the spinner or the
    // overlay; a widget resize goes through resizeEvent instead.
    const bool overlayChanged = m_content.overlay != content.overlay || m_content.aspect != content.aspect ||
                                m_content.image.has_value() != content.image.has_value();
    m_content = std::move(content);
    if (overlayChanged) placeChildren();
    // The drawing state takes the pointer; the panel keeps its double clicks.
    m_gesture->setFollowing(!m_content.overlay);
    if (!m_content.overlay) {
        // Leaving the drawing state drops a half-followed pointer and a held tap.
        m_overlay->dropHeldTap();
        // The overlay's own gesture is reset as well, so a drag it was following cannot end later
        // into a drawing.
        m_overlay->gesture()->reset();
    }
    if (repaint) update();
}

void MprPanel::placeChildren()
{
    const QRectF box = imageBox();
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    m_spinner->setVisible(!m_content.image);
    // The overlay shows only in drawing mode, with an image and a box of some area. Its geometry
    // is the box rounded to whole pixels, and raising it keeps it above the spinner.
    const bool overlay = m_content.overlay && m_content.image && !box.isEmpty();
    if (overlay) m_overlay->setGeometry(box.toAlignedRect());
    m_overlay->setVisible(overlay);
    if (overlay) m_overlay->raise();
}

void MprPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void MprPanel::paintEvent(QPaintEvent *)
{
    // Counted on every paint event, whatever is drawn; paintCount reads it.
    ++m_paints;
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QColor colour = QColor::fromRgba(MprGeometry::planeColour(m_plane));
    const QRectF box = imageBox();

    // Without an image, the box stays black and only the spinner shows; the name, counter and icon
    // are still drawn.
    if (m_content.image && !box.isEmpty()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(box, *m_content.image);
        p.save();
        // The painters work in box pixels with the box's size. save and restore undo the
        // translation before the letters, which are placed in panel coordinates.
        p.translate(box.topLeft());
        if (m_content.annotations) m_content.annotations->paint(p, box.size());
        // Reference lines are painted after the annotations, so they lie over the marks.
        if (m_content.lines) m_content.crosshair.paint(p, box.size());
        p.restore();

        p.setFont(boldFont(font(), 13));
        const MprGeometry::Letters l = MprGeometry::letters(m_plane);
        const double inset = 10;
        // Each letter is centred 10 px inside the middle of one box edge.
        drawLetter(p, l.top, QPointF(box.center().x(), box.top() + inset));
        drawLetter(p, l.bottom, QPointF(box.center().x(), box.bottom() - inset));
        drawLetter(p, l.left, QPointF(box.left() + inset, box.center().y()));
        drawLetter(p, l.right, QPointF(box.right() - inset, box.center().y()));
    }

    // The name, and the mark of a slice with stored annotations.
    p.setFont(boldFont(font(), 13));
    p.setPen(colour);
    const QString name = MprGeometry::planeName(m_plane);
    const QFontMetricsF metrics(p.font());
    p.drawText(QPointF(margin, margin + metrics.ascent()), name);
    if (m_content.marked) {
        // The note icon is a square one font height wide, 4 px after the name's advance.
        const double x = margin + metrics.horizontalAdvance(name) + 4;
        drawEditNoteIcon(p, QRectF(x, margin, metrics.height(), metrics.height()), colour);
    }

    // "3/120" at the bottom right.
    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 180));
    // slice is counted from 0 and shown from 1: slice 2 of count 120 reads "3/120".
    const QString counter = QString::number(m_content.slice + 1) + QLatin1Char('/') + QString::number(m_content.count);
    const QFontMetricsF smallMetrics(small);
    p.drawText(QPointF(width() - margin - smallMetrics.horizontalAdvance(counter), height() - margin - smallMetrics.descent()),
               counter);

    // A 16-px icon in the top-right corner; its brackets point inward while the panel is
    // maximised.
    drawFullscreenIcon(p, QRectF(width() - margin - 16, margin, 16, 16), m_content.maximized, QColor(255, 255, 255, 150));
}

void MprPanel::crossLinkAt(const QPointF &position)
{
    const QRectF box = imageBox();
    // The negated comparisons also reject a NaN width or height.
    if (!(box.width() > 0) || !(box.height() > 0) || !onCrossLink) return;
    // The position is taken relative to the box's corner before normalising. With a box at (50,0)
    // of size 200×100, a press at (150,25) is reported as the fractions onCrossLink expects for
    // (100,25) in that box.
    const QPointF f = MprGeometry::normalized(position - box.topLeft(), box.size());
    onCrossLink(f.x(), f.y());
}

void MprPanel::resetPress()
{
    m_holdTimer->stop();
    m_longPress = false;
}

void MprPanel::stepped(PointerTracking::Step step, QPointF at)
{
    using PointerTracking::Step;
    switch (step) {
    case Step::pressed:
        // Every press clears the long-press state, records where scroll deltas start and restarts
        // the hold timer.
        resetPress();
        m_lastPosition = at;
        m_holdTimer->start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
        break;
    case Step::held:
    case Step::dragStarted:
    case Step::dragMoved: {
        // Once a long press has begun, held ticks and moves cross-link at the pointer instead of
        // scrolling.
        if (m_longPress) {
            crossLinkAt(at);
            break;
        }
        // A held tick without a long press does nothing.
        if (step == Step::held) break;
        if (step == Step::dragStarted) {
            // A drag cancels the pending long press and drops a tap still held from an earlier
            // click, so that tap cannot cross-link after scrolling starts.
            m_holdTimer->stop();
            m_gesture->dropHeldTap();
            if (onScrollStart) onScrollStart();
        }
        // Scrolls by the vertical movement since the last step: moving from y=100 to y=92 gives
        // -8, an upward scroll.
        const double dy = at.y() - m_lastPosition.y();
        m_lastPosition = at;
        if (onScroll && dy != 0) onScroll(dy);
        break;
    }
    case Step::tap: {
        // The flag is read before resetPress clears it. A tap ending a long press, or any tap in
        // drawing mode, does not cross-link.
        const bool longPress = m_longPress;
        resetPress();
        if (longPress || m_content.overlay) break;
        // A tap counts once no second click came within the double-click
        // time, so maximising does not move the cross; a later tap replaces it.
        m_gesture->dropHeldTap();
        // Dropping first leaves only the latest tap waiting.
        m_gesture->holdTap([this, at] { crossLinkAt(at); });
        break;
    }
    default:
        // Every other step clears the press state and stops the hold timer.
        resetPress();
        break;
    }
}

void MprPanel::wheelEvent(QWheelEvent *event)
{
    // Where the drag scrolls, the wheel does too: a notch is 8 px, wheel up as a drag up.
    if (m_content.overlay || !onScroll) {
        // Ignoring the event lets it go on to the parent widget.
        event->ignore();
        return;
    }
    // angleDelta is in eighths of a degree, 120 per usual notch: a notch away from the user (+120)
    // gives -8, the same as an 8-px drag up.
    const double dy = -double(event->angleDelta().y()) / 15.0;
    if (dy != 0) onScroll(dy);
    event->accept();
}

// ---------------------------------------------------------------- view

MprView::MprView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("mprView"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    m_building = new QWidget(this);
    m_building->setObjectName(QStringLiteral("mprBuilding"));
    auto *building = new QVBoxLayout(m_building);
    building->addStretch(1);
    auto *spinner = new BusySpinner(m_building);
    building->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *text = new QLabel(QStringLiteral("Building 3D volume..."), m_building);
    text->setObjectName(QStringLiteral("mprBuildingText"));
    text->setTextFormat(Qt::PlainText);
    AppStyle::setLook(text, "viewerBuildingText");
    building->addWidget(text, 0, Qt::AlignHCenter);
    building->addStretch(1);
    stack->addWidget(m_building);

    m_panelsPage = new QWidget(this);
    auto *column = new QVBoxLayout(m_panelsPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // All three panels are made on the panels page; planes 1 and 2 are then moved into the row.
    for (int plane = 0; plane < 3; ++plane) m_panels[plane] = new MprPanel(plane, m_panelsPage);
    // Stretch 3 against the row's 2 gives the top panel three fifths of the height left after the
    // divider.
    column->addWidget(m_panels[0], 3);
    m_topDivider = divider(m_panelsPage, true);
    column->addWidget(m_topDivider);
    m_row = new QWidget(m_panelsPage);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_panels[1]->setParent(m_row);
    m_panels[2]->setParent(m_row);
    row->addWidget(m_panels[1], 1);
    m_rowDivider = divider(m_row, false);
    row->addWidget(m_rowDivider);
    row->addWidget(m_panels[2], 1);
    column->addWidget(m_row, 2);
    stack->addWidget(m_panelsPage);
    // The view starts on the panels page with all three panels visible.
    setLayoutState(false, -1);
}

void MprView::setLayoutState(bool building, qint64 maximized)
{
    m_building->setVisible(building);
    m_panelsPage->setVisible(!building);
    if (building) return;
    // Only 0, 1 or 2 counts as maximised; -1 or any other value shows all three with both
    // dividers. Maximising plane 0 hides the whole row; maximising 1 or 2 keeps the row but hides
    // the other panel and both dividers.
    const bool one = maximized >= 0 && maximized < 3;
    m_panels[0]->setVisible(!one || maximized == 0);
    m_topDivider->setVisible(!one);
    m_row->setVisible(!one || maximized != 0);
    m_panels[1]->setVisible(!one || maximized == 1);
    m_rowDivider->setVisible(!one);
    m_panels[2]->setVisible(!one || maximized == 2);
}
