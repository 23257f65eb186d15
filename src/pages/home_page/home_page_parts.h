#pragma once

#include "shell/card_widgets.h"

#include <QColor>

class QLabel;
struct TextStyle;

// A quick action: an icon of size 32 above its label, on a card; a tap runs it.
class QuickAction : public CardFrame {
    Q_OBJECT
public:
    QuickAction(Icon glyph, QString label, QWidget *parent = nullptr);

    QString label() const;
    void restyle(QColor iconColor, const TextStyle &labelStyle, QColor fill, QColor shadow);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    GlyphView *m_icon = nullptr;
    QLabel *m_label = nullptr;
};
