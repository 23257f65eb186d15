#pragma once

// The system back of a desktop: Alt+Left and the mouse's Back button run
// safePop on the page the router shows, unless that page refuses.

#include <QObject>

class QWidget;
class RouterView;

// A page that may refuse the system back (its own back arrow is not asked).
class SystemBackGuard {
public:
    virtual ~SystemBackGuard() = default;
    virtual bool allowsSystemBack() const = 0;
};

namespace SystemBack {
// safePop on the page unless it refuses; whether it went back.
bool request(QWidget *page);
}

// Watches the view's window for the two gestures. Made by the RouterView.
class SystemBackWatcher : public QObject {
    Q_OBJECT
public:
    explicit SystemBackWatcher(RouterView *view);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    RouterView *m_view;
};
