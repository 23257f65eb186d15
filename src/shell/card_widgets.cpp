/*
 * Draws and drives the parts of the list pages. CardPaint's free functions paint a card and a
 * swipe background from a widget rectangle, and CardFrame calls them with its own colours.
 * ElidedLabel cuts its text to the width at paint time, and GlyphView centres an icon inside a
 * possibly larger badge. SwipeRow moves its content by an offset set by drags or its animation,
 * awaits m_confirm on a dismissal, and reports taps and removals by signal.
 */
#include "shell/card_widgets.h"

#include "shell/clickable.h"
#include "shell/plain_text.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {
const QColor removeRed = QColor::fromRgba(0xFFF44336);
}  // namespace

namespace CardPaint {

// The insets match CardFrame's contents margins, so its content sits on the card; a 100×50 widget
// gives a card at (2, 1) of 96×46.
QRectF cardRect(const QRect &widgetRect)
{
    // Room for the shadow.
    return QRectF(widgetRect).adjusted(2, 1, -2, -3);
}

void card(QPainter &p, const QRect &widgetRect, QColor fill, QColor shadow, QColor outline)
{
    const QRectF r = cardRect(widgetRect);
    p.setPen(Qt::NoPen);
    // Elevation 2: a few widening, fading layers below the card.
    for (int i = 3; i >= 1; --i) {
        QColor c = shadow;
        c.setAlphaF(shadow.alphaF() / (i + 1));
        p.setBrush(c);
        p.drawRoundedRect(r.adjusted(-0.5 * i, 0.3 * i, 0.5 * i, 0.9 * i), CardFrame::radius + 0.5 * i,
                          CardFrame::radius + 0.5 * i);
    }
    p.setBrush(fill);
    p.drawRoundedRect(r, CardFrame::radius, CardFrame::radius);
    if (outline.isValid()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(outline, 2));
        // Inset by 1 so the 2-pixel pen, centred on the path, stays inside the card's edge.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), CardFrame::radius - 1, CardFrame::radius - 1);
    }
}

QColor hovered(QColor fill)
{
    // Light fills are darkened slightly and dark ones lightened, so hover shows on either palette;
    // white (lightness 255) becomes darker(104).
    return fill.lightness() > 128 ? fill.darker(104) : fill.lighter(125);
}

QColor focusRing(const QPalette &palette)
{
    QColor c = palette.color(QPalette::Highlight);
    c.setAlphaF(0.6);
    return c;
}

void swipeBackground(QPainter &p, const QRect &widgetRect)
{
    const QRectF r = cardRect(widgetRect);
    p.setPen(Qt::NoPen);
    p.setBrush(removeRed);
    p.drawRoundedRect(r, CardFrame::radius, CardFrame::radius);
    // A 24-pixel icon whose right edge is 20 pixels in from the card's, centred vertically.
    const QRectF icon(r.right() - 24 - 20, r.center().y() - 12, 24, 24);
    Icons::paint(p, icon, Icon::Delete, Qt::white);
}

}  // namespace CardPaint

CardFrame::CardFrame(QWidget *parent) : QFrame(parent)
{
    setContentsMargins(2, 1, 2, 3);
    setAttribute(Qt::WA_Hover);
}

void CardFrame::setColors(QColor fill, QColor shadow)
{
    m_fill = fill;
    m_shadow = shadow;
    update();
}

void CardFrame::setBorder(QColor color)
{
    m_border = color;
    update();
}

void CardFrame::setHoverable(bool hoverable)
{
    m_hoverable = hoverable;
    setCursor(hoverable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void CardFrame::setFocusRing(QColor color)
{
    m_focusRing = color;
    update();
}

void CardFrame::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    if (m_hoverable) update();
    QFrame::enterEvent(event);
}

void CardFrame::leaveEvent(QEvent *event)
{
    m_hovered = false;
    if (m_hoverable) update();
    QFrame::leaveEvent(event);
}

void CardFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fill = m_hoverable && m_hovered ? CardPaint::hovered(m_fill) : m_fill;
    // The focus ring, when set, replaces the border for as long as the row has focus.
    CardPaint::card(p, rect(), fill, m_shadow, m_focusRing.isValid() ? m_focusRing : m_border);
}

ElidedLabel::ElidedLabel(QString text, QWidget *parent) : QWidget(parent), m_text(std::move(text))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A tooltip that looks like markup would be drawn as rich text: escape it
    // inside an explicit rich-text tooltip so it reads as typed.
    setToolTip(plainToolTip(m_text));
}

void ElidedLabel::setText(const QString &text)
{
    if (text == m_text) return;
    m_text = text;
    setToolTip(plainToolTip(m_text));
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    // Elided against the current width at each call, so painting and callers see the same cut.
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

void ElidedLabel::setColor(QColor color)
{
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up: a width rounded down makes the whole text one pixel too wide.
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(m_text))), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().horizontalAdvance(QStringLiteral("W\u2026")), fontMetrics().height()};
}

void ElidedLabel::changeEvent(QEvent *event)
{
    // The width the text needs follows the font set after construction.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    // Drawn as plain text: names come from outside.
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

GlyphView::GlyphView(Icon glyph, int glyphSize, QColor color, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_glyphSize(glyphSize), m_color(color)
{
    setFixedSize(glyphSize, glyphSize);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GlyphView::setBadge(QColor fill, int diameter)
{
    m_badge = fill;
    // Only the widget grows; the glyph keeps its size and is centred, so a 24 glyph in a 40 badge
    // is drawn at (8, 8).
    setFixedSize(diameter, diameter);
    update();
}

void GlyphView::setColor(QColor color)
{
    m_color = color;
    update();
}

void GlyphView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_badge.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_badge);
        p.drawEllipse(QRectF(rect()));
    }
    const QRectF glyphRect(QPointF(0, 0), QSizeF(m_glyphSize, m_glyphSize));
    Icons::paint(p, glyphRect.translated(QRectF(rect()).center() - glyphRect.center()), m_glyph, m_color);
}

SwipeRow::SwipeRow(QWidget *content, bool swipeable, QWidget *parent)
    : QWidget(parent), m_content(content), m_swipeable(swipeable)
{
    // The content is a child but is not put in a layout: setOffset places it by hand.
    m_content->setParent(this);
    // Reached with Tab; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation.setDuration(animationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOffset(value.toReal()); });
}

QSize SwipeRow::sizeHint() const
{
    return m_content ? m_content->sizeHint() : QSize();
}

QSize SwipeRow::minimumSizeHint() const
{
    // A zero minimum width lets a narrow list squeeze the row; the content is still laid out at
    // the row's full width.
    return m_content ? QSize(0, m_content->sizeHint().height()) : QSize();
}

void SwipeRow::setOffset(qreal offset)
{
    // Offsets stay in [−width, 0]; the content keeps the row's full width and slides left,
    // uncovering the red background painted beneath. Width 300 and offset −150 put the content at
    // x −150.
    m_offset = qBound<qreal>(-width(), offset, 0);
    if (m_content) m_content->setGeometry(qRound(m_offset), 0, width(), height());
    update();
}

void SwipeRow::animateTo(qreal offset)
{
    m_animation.stop();
    m_animation.setStartValue(m_offset);
    m_animation.setEndValue(offset);
    m_animation.start();
}

void SwipeRow::resizeEvent(QResizeEvent *)
{
    setOffset(m_offset);
}

void SwipeRow::paintEvent(QPaintEvent *)
{
    if (m_offset >= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    CardPaint::swipeBackground(p, rect());
}

void SwipeRow::mousePressEvent(QMouseEvent *event)
{
    // While asking, presses go to the default handler and start no gesture.
    if (event->button() != Qt::LeftButton || m_asking) return QWidget::mousePressEvent(event);
    // Stopping the animation freezes the row where it is, so a new drag continues from that
    // offset.
    m_animation.stop();
    m_pressed = true;
    m_dragging = false;
    m_pressPos = event->position();
    m_pressOffset = m_offset;
    event->accept();
}

void SwipeRow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - m_pressPos;
    // A drag starts only once the horizontal move reaches the platform drag distance and beats the
    // vertical one, so a mostly vertical move never swipes; unswipeable rows track presses only
    // for taps.
    if (!m_dragging && m_swipeable && std::abs(delta.x()) >= QApplication::startDragDistance() &&
        std::abs(delta.x()) > std::abs(delta.y()))
        m_dragging = true;
    // Only toward the start side.
    if (m_dragging) setOffset(m_pressOffset + delta.x());
    event->accept();
}

void SwipeRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressed || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_pressed = false;
    event->accept();
    if (!m_dragging) {
        const QPointF delta = event->position() - m_pressPos;
        // A tap needs a release inside the row and a move shorter than the drag distance.
        if (Clickable::isClickRelease(this, event) && delta.manhattanLength() < QApplication::startDragDistance())
            Q_EMIT tapped();
        return;
    }
    m_dragging = false;
    // Width 300 with dismissFraction 0.4: an offset of −120 or less dismisses, while −100 springs
    // back.
    if (-m_offset >= width() * dismissFraction)
        dismiss();
    else
        animateTo(0);
}

void SwipeRow::keyPressEvent(QKeyEvent *event)
{
    if (Clickable::isActivationKey(event) && !m_asking) {
        Q_EMIT tapped();
        return;
    }
    if (event->key() == Qt::Key_Delete && m_swipeable && !m_asking) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SwipeRow::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    if (auto *card = qobject_cast<CardFrame *>(m_content.data()))
        card->setFocusRing(CardPaint::focusRing(palette()));
}

void SwipeRow::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    if (auto *card = qobject_cast<CardFrame *>(m_content.data())) card->setFocusRing(QColor());
}

QCoro::Task<> SwipeRow::dismiss()
{
    if (m_asking || !m_swipeable) co_return;
    // The row may be deleted while the confirmation is awaited; the QPointer lets the resumed
    // coroutine stop instead of touching it.
    QPointer<SwipeRow> self(this);
    // m_asking blocks taps, presses, Delete and a second dismiss until the answer comes.
    m_asking = true;
    animateTo(-width());
    bool confirmed = true;
    if (m_confirm) confirmed = co_await m_confirm();
    if (!self) co_return;
    m_asking = false;
    if (confirmed) {
        // The slide out may still be running; stopping it and setting −width puts the row fully
        // off before dismissed() is emitted.
        m_animation.stop();
        setOffset(-width());
        Q_EMIT dismissed();
    } else {
        animateTo(0);
    }
}
