#pragma once

#include "shell/app_bar.h"
#include "shell/nav/route_parameters.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QFrame;

// A page that stands at its route until the real page is written: the app
// bar with its title, and the values the navigation brought.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    enum Action { NoBack, Back };

    PlaceholderPage(QString title, const RouteParameters &params, Action action, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    const RouteParameters &parameters() const { return m_params; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();

    QString m_title;
    RouteParameters m_params;
    AppBar m_bar;
    QLabel *m_notice = nullptr;
    QList<QLabel *> m_valueLabels;
    bool m_restyling = false;
};
