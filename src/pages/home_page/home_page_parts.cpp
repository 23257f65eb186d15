/*
 * The quick-action card: a 32-pixel glyph over a centred label on a hoverable card that Tab can
 * reach. Clickable turns an activation into clicked, and while the card has focus it draws a ring
 * in a translucent highlight colour.
 */
#include "pages/home_page/home_page_parts.h"

#include "shell/app_theme.h"
#include "shell/clickable.h"
#include "shell/plain_text.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
// The palette's highlight colour at 60 per cent opacity.
QColor focusRingColor(const QPalette &palette)
{
    QColor c = palette.color(QPalette::Highlight);
    c.setAlphaF(0.6);
    return c;
}
}  // namespace

QuickAction::QuickAction(Icon glyph, QString label, QWidget *parent) : CardFrame(parent)
{
    setHoverable(true);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 16, 8, 14);
    layout->setSpacing(8);
    m_icon = new GlyphView(glyph, 32, Qt::black, this);
    m_label = plainLabel(label, this);
    m_label->setAlignment(Qt::AlignCenter);
    // The label lets mouse events through, so a press anywhere on the card reaches the card that
    // Clickable is attached to.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_label);
    Clickable::attach(this, [this] { Q_EMIT clicked(); }, label);
}

QString QuickAction::label() const
{
    return m_label->text();
}

void QuickAction::restyle(QColor iconColor, const TextStyle &labelStyle, QColor fill, QColor shadow)
{
    m_icon->setColor(iconColor);
    setColors(fill, shadow);
    applyTextStyle(m_label, labelStyle);
}

void QuickAction::mousePressEvent(QMouseEvent *event)
{
    // The card keeps its press: the page behind it sees none.
    event->accept();
}

void QuickAction::focusInEvent(QFocusEvent *event)
{
    CardFrame::focusInEvent(event);
    // The colour is read from the current palette at each focus-in, so it follows a palette
    // change.
    setFocusRing(focusRingColor(palette()));
}

void QuickAction::focusOutEvent(QFocusEvent *event)
{
    CardFrame::focusOutEvent(event);
    // An invalid QColor takes the ring away.
    setFocusRing(QColor());
}
