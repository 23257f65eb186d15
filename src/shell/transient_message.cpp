/*
 * Shows one short message as a child frame at the bottom centre of a window and closes it with a
 * single-shot timer. showMessage closes whatever message current() finds in that window before it
 * makes the new one. Each message watches its window's resizes and layout requests to place itself
 * again, and it deletes itself once closed.
 */
#include "shell/transient_message.h"

#include "shell/app_theme.h"
#include "shell/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

QColor messageBackground(MessageColour colour)
{
    switch (colour) {
    case MessageColour::Green: return QColor::fromRgba(0xFF4CAF50);
    case MessageColour::Red: return QColor::fromRgba(0xFFF44336);
    case MessageColour::Orange: return QColor::fromRgba(0xFFFF9800);
    case MessageColour::Grey: return QColor::fromRgba(0xFF9E9E9E);
    case MessageColour::Default: break;
    }
    // Default, and any value the switch does not list, falls through to the ordinary dark
    // background.
    return QColor::fromRgba(0xFF323232);
}

TransientMessage::TransientMessage(QWidget *window, const QString &text, MessageColour colour, int durationMs)
    : QFrame(window), m_colour(colour), m_durationMs(durationMs)
{
    setObjectName(QStringLiteral("transientMessage"));
    // The timer's close() then also deletes the frame, so no caller has to free it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, messageBackground(colour));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    m_label = plainLabel(text, this);
    m_label->setWordWrap(true);
    m_label->setFont(AppTheme::of(window).bodyMedium().font());
    layout->addWidget(m_label);

    // The message follows the window's size through eventFilter and place().
    window->installEventFilter(this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &QWidget::close);
    m_timer.start(durationMs);
    place();
    show();
    raise();
}

QString TransientMessage::text() const
{
    return m_label->text();
}

TransientMessage *TransientMessage::current(const QWidget *context)
{
    if (!context) return nullptr;
    // A closed message waits for its deletion hidden.
    for (auto *message : context->window()->findChildren<TransientMessage *>(Qt::FindDirectChildrenOnly))
        if (!message->isHidden()) return message;
    return nullptr;
}

bool TransientMessage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    return QFrame::eventFilter(watched, event);
}

void TransientMessage::place()
{
    QWidget *window = parentWidget();
    const int margin = 16;
    // The width is the window less 16 on each side, capped at 640: a 500-wide window gives 468,
    // and a 1000-wide one gives 640.
    const int width = qMin(window->width() - 2 * margin, 640);
    // The 32 leaves room for the layout's 16-pixel left and right margins, so the label wraps
    // inside the frame.
    m_label->setMaximumWidth(width - 32);
    // heightForWidth gives the height of the wrapped text at that width; when it reports 0 or
    // less, the size hint's height is used.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    // Centred horizontally, with its bottom edge 16 above the window's bottom edge.
    setGeometry((window->width() - width) / 2, window->height() - height - margin, width, height);
}

TransientMessage *showMessage(QWidget *context, const QString &text, MessageColour colour, int durationMs)
{
    if (!context) return nullptr;
    QWidget *window = context->window();
    // Closing the old message first keeps one per window; it stays hidden until deleted, so
    // current() no longer returns it.
    if (TransientMessage *shown = TransientMessage::current(window)) shown->close();
    return new TransientMessage(window, text, colour, durationMs);
}
