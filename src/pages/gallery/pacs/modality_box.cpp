/*
 * Draws a label in one colour: every text role of its palette takes that colour, and under the
 * text lies a rounded rectangle of the same colour at 15% opacity with 8-pixel corners.
 */
#include "pages/gallery/pacs/modality_box.h"

#include <QPainter>
#include <QPainterPath>

ModalityBox::ModalityBox(const QString &text, QColor colour, QWidget *parent)
    : QLabel(text, parent), m_colour(colour)
{
    setTextFormat(Qt::PlainText);
    QPalette p = palette();
    // Every text role: under the application's sheet a label may draw with
    // any of them.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(role, colour);
    setPalette(p);
}

void ModalityBox::paintEvent(QPaintEvent *event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_colour;
        fill.setAlphaF(0.15);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        p.fillPath(path, fill);
    }
    // By now the fill's painter has closed, so the label can open its own painter and draw the
    // text over the fill.
    QLabel::paintEvent(event);
}
