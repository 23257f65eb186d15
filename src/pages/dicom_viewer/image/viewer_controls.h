#pragma once

// The small controls laid over the image: the zoom buttons of the pill, the
// zoom badge, the lens and the loading spinner. Fixed dark colours: the
// viewer does not follow the app theme.

#include "pages/dicom_viewer/image/magnifier_painter.h"
#include "shell/icons.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>

class Clickable;
class QTimer;
class TransformationController;

// A compact icon button of the zoom pill: icon, tooltip, action.
class ZoomButton : public QToolButton {
    Q_OBJECT
public:
    ZoomButton(Icon icon, const QString &tooltip, std::function<void()> onPressed, QWidget *parent = nullptr);
};

// "N%" while the view is at its fitted size (dim, inert), else "N%  ✕",
// whose click resets. Follows the controller alone.
class ZoomBadge : public QLabel {
    Q_OBJECT
public:
    ZoomBadge(TransformationController *controller, std::function<void()> onReset, QWidget *parent = nullptr);
    bool resets() const { return m_resets; }

private:
    void refresh();

    QPointer<TransformationController> m_controller;
    std::function<void()> m_onReset;
    Clickable *m_click = nullptr;
    bool m_resets = false;
};

// The 100 x 100 lens: a black circle with an amber ring, the magnifier
// painter clipped to it; the mouse passes through.
class MagnifierLens : public QWidget {
    Q_OBJECT
public:
    explicit MagnifierLens(QWidget *parent = nullptr);
    void setPainter(MagnifierPainter painter);
    const MagnifierPainter &painter() const { return m_painter; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MagnifierPainter m_painter;
};

// A circular progress spinner, white unless told otherwise.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }
    void setColour(const QColor &colour) { m_colour = colour; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer *m_timer = nullptr;
    int m_angle = 0;
    QColor m_colour = Qt::white;
};
