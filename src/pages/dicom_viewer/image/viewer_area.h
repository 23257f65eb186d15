#pragma once

// The widgets of the image area, made once and kept: one page per case
// (spinner, 3D, MPR, video, text, image) and, over the image, the lens, the
// zoom pill, the zoom badge and the angle hint; the exit button of the
// fullscreen view over every case. The page state decides what shows.

#include <QWidget>

#include <functional>

class BusySpinner;
class ImageCanvas;
class MagnifierLens;
class QFrame;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class TransformationController;
class ZoomBadge;

// The image case: the canvas filling the page and the overlays on it.
class ImageLayers : public QWidget {
    Q_OBJECT
public:
    ImageLayers(TransformationController *controller, std::function<void()> zoomIn, std::function<void()> zoomOut,
                std::function<void()> zoomReset, QWidget *parent = nullptr);

    ImageCanvas *canvas = nullptr;
    MagnifierLens *lens = nullptr;
    QFrame *zoomPill = nullptr;
    ZoomBadge *badge = nullptr;
    QLabel *angleHint = nullptr;

    // Puts the pill, badge and hint in their places for the current size.
    void layoutOverlays();

protected:
    void resizeEvent(QResizeEvent *event) override;
};

class ViewerArea : public QWidget {
    Q_OBJECT
public:
    enum class Case { loading, view3d, mpr, video, text, image };

    ViewerArea(TransformationController *controller, std::function<void()> zoomIn, std::function<void()> zoomOut,
               std::function<void()> zoomReset, std::function<void()> exitFullscreen, QWidget *parent = nullptr);

    void showCase(Case shown);
    Case shownCase() const { return m_case; }
    void setText(const QString &text);
    QString text() const;
    void setExitButtonShown(bool shown);
    // In fullscreen a double click anywhere on the area, whatever it shows,
    // goes to onFullscreenDoubleClick and no further.
    void setLeavesOnDoubleClick(bool on);
    std::function<void()> onFullscreenDoubleClick;

    BusySpinner *spinner = nullptr;
    QWidget *place3d = nullptr;     // the 3D view goes here
    QWidget *placeMpr = nullptr;    // the MPR view goes here
    QWidget *placeVideo = nullptr;  // the video surface goes here
    QScrollArea *textPage = nullptr;
    QLabel *textLabel = nullptr;
    ImageLayers *image = nullptr;
    QToolButton *exitButton = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeExitButton();

    QStackedLayout *m_stack = nullptr;
    Case m_case = Case::text;
    bool m_leavesOnDoubleClick = false;
};
