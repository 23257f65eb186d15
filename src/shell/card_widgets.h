#pragma once

// Parts of the pages' lists: a card, an elided line of text, a drawn icon,
// and a row that is swiped away to delete.

#include "shell/icons.h"

#include <QCoro/QCoroTask>
#include <QFrame>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class QPainter;

// The drawing of a card and of a swiped row's background, shared with the
// lists whose rows a delegate paints.
namespace CardPaint {
// Within a widget's rectangle: the card's shape, the shadow below it.
QRectF cardRect(const QRect &widgetRect);
void card(QPainter &p, const QRect &widgetRect, QColor fill, QColor shadow, QColor outline = {});
// The fill of a card under the mouse.
QColor hovered(QColor fill);
QColor focusRing(const QPalette &palette);
// Red with the white delete icon at the end.
void swipeBackground(QPainter &p, const QRect &widgetRect);
}  // namespace CardPaint

// A card: rounded corners of 12, a soft shadow of elevation 2, and an
// optional 2-pixel border.
class CardFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr int radius = 12;

    explicit CardFrame(QWidget *parent = nullptr);

    void setColors(QColor fill, QColor shadow);
    void setBorder(QColor color);  // invalid colour: no border
    QColor borderColor() const { return m_border; }
    // Lights the card under the mouse when it reacts to taps.
    void setHoverable(bool hoverable);
    // Outlines the card while the keyboard is on it.
    void setFocusRing(QColor color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QColor m_fill = Qt::white;
    QColor m_shadow = QColor(0, 0, 0, 40);
    QColor m_border;
    QColor m_focusRing;
    bool m_hoverable = false;
    bool m_hovered = false;
};

// One line of plain text cut with an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(QString text, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // What is shown at the current width.
    QString shownText() const;
    void setColor(QColor color);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_color;
};

// An icon drawn at a fixed size, optionally on a filled circle.
class GlyphView : public QWidget {
    Q_OBJECT
public:
    GlyphView(Icon glyph, int glyphSize, QColor color, QWidget *parent = nullptr);
    // A circular badge of the given diameter behind the glyph.
    void setBadge(QColor fill, int diameter);
    void setColor(QColor color);

    Icon glyph() const { return m_glyph; }
    QColor color() const { return m_color; }
    QColor badgeColor() const { return m_badge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_glyph;
    int m_glyphSize;
    QColor m_color;
    QColor m_badge;
};

// A row that can be dragged away toward the start side, with the mouse or a
// finger (the desktop's form of a swipe). While dragged it shows a red
// background with a white delete icon at the end. A drag past the threshold
// asks the confirmation; a yes emits dismissed(), a no springs the row back.
// A press and release without a drag is a tap; Delete on a focused row asks
// the same confirmation.
class SwipeRow : public QWidget {
    Q_OBJECT
public:
    using Confirm = std::function<QCoro::Task<bool>()>;

    static constexpr qreal dismissFraction = 0.4;
    static constexpr int animationMs = 180;

    SwipeRow(QWidget *content, bool swipeable, QWidget *parent = nullptr);

    QWidget *content() const { return m_content; }
    bool swipeable() const { return m_swipeable; }
    // Without one, a finished drag removes at once.
    void setConfirm(Confirm confirm) { m_confirm = std::move(confirm); }
    qreal offset() const { return m_offset; }
    bool isAsking() const { return m_asking; }

    // Runs what a finished drag runs: the confirmation, then the removal or
    // the spring back.
    QCoro::Task<> dismiss();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void tapped();
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setOffset(qreal offset);
    void animateTo(qreal offset);

    QPointer<QWidget> m_content;
    bool m_swipeable;
    Confirm m_confirm;
    qreal m_offset = 0;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_asking = false;
    QPointF m_pressPos;
    qreal m_pressOffset = 0;
    QVariantAnimation m_animation;
};
