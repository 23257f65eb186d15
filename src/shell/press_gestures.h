#pragma once

// Desktop forms of two touch gestures, as event filters any page can put on
// its widgets: a tap or a press held (the long press), and a drag past the
// top of a list (pull to refresh). Drags are never taps.

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>

class QAbstractScrollArea;
class QWidget;

class TapAndHold : public QObject {
    Q_OBJECT
public:
    // Watches the widget (and is owned by it).
    explicit TapAndHold(QWidget *widget);
    // The hold before a press counts as long: the style's press-and-hold time.
    static int holdIntervalMs();

Q_SIGNALS:
    void tapped();
    void longPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTimer m_hold;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_held = false;
};

class PullToRefresh : public QObject {
    Q_OBJECT
public:
    static constexpr int thresholdPx = 64;

    // Watches the list's viewport; rows inside it are watched with watch().
    explicit PullToRefresh(QAbstractScrollArea *list);
    void watch(QWidget *widget);

Q_SIGNALS:
    void triggered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QAbstractScrollArea> m_list;
    QPoint m_pressGlobal;
    bool m_pressed = false;
    bool m_fired = false;
};
