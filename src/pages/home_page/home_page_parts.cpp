#include "pages/home_page/home_page_parts.h"

#include "shell/app_theme.h"
#include "shell/plain_text.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {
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
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_label);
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
    if (event->button() == Qt::LeftButton) m_pressed = true;
    event->accept();
}

void QuickAction::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    event->accept();
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void QuickAction::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT clicked();
        return;
    }
    CardFrame::keyPressEvent(event);
}

void QuickAction::focusInEvent(QFocusEvent *event)
{
    CardFrame::focusInEvent(event);
    setFocusRing(focusRingColor(palette()));
}

void QuickAction::focusOutEvent(QFocusEvent *event)
{
    CardFrame::focusOutEvent(event);
    setFocusRing(QColor());
}
