#pragma once

// A widget that answers a click as a button does: a left press released
// inside it, or Space, Enter or Return while the keyboard is on it. The
// widget keeps its own look; Tab reaches it, a click does not leave the
// focus on it (nothing is drawn for the focus beyond what the style does).

#include <QObject>
#include <Qt>
#include <QString>

#include <functional>

class QKeyEvent;
class QMouseEvent;
class QWidget;

class Clickable : public QObject {
public:
    // Makes `widget` clickable; the clickable is the widget's child. An empty
    // accessible name leaves the widget's own.
    static Clickable *attach(QWidget *widget, std::function<void()> onClick,
                             const QString &accessibleName = QString());

    // While inactive the widget lets clicks and keys pass by, and Tab passes
    // over it.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // A clickable row of a menu closes the menu it stands in before it runs.
    static void closeMenuOf(QWidget *row);

    // The two tests, for a widget that runs a gesture of its own.
    static bool isClickRelease(const QWidget *widget, const QMouseEvent *event);
    static bool isActivationKey(const QKeyEvent *event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Clickable(QWidget *widget, std::function<void()> onClick);
    QWidget *m_widget;
    std::function<void()> m_onClick;
    Qt::FocusPolicy m_focusPolicy;
    bool m_active = true;
};
