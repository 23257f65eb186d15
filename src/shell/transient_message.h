#pragma once

#include <QColor>
#include <QFrame>
#include <QPointer>
#include <QTimer>

class QLabel;

enum class MessageColour { Default, Green, Red, Orange, Grey };

// The background of a message colour (Material palette; Default is the dark
// grey of an ordinary message).
QColor messageBackground(MessageColour colour);

// A short message at the bottom of the window. One at a time: a new message
// replaces the one shown. It belongs to the window, so it stays when the
// page that showed it closes.
class TransientMessage : public QFrame {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 4000;

    QString text() const;
    MessageColour colour() const { return m_colour; }
    int durationMs() const { return m_durationMs; }

    // The message shown in the widget's window, if any.
    static TransientMessage *current(const QWidget *context);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend TransientMessage *showMessage(QWidget *, const QString &, MessageColour, int);
    TransientMessage(QWidget *window, const QString &text, MessageColour colour, int durationMs);
    void place();

    QLabel *m_label = nullptr;
    MessageColour m_colour;
    int m_durationMs;
    QTimer m_timer;
};

// Shows text for durationMs in the context's window; the text is plain.
TransientMessage *showMessage(QWidget *context, const QString &text, MessageColour colour = MessageColour::Default,
                              int durationMs = TransientMessage::defaultDurationMs);
