/*
 * Builds the image area once. A stacked layout holds one black page per case, the image case
 * layers its overlays over the canvas, and a floating exit button is kept above whichever page
 * shows. While enabled, an application-wide event filter turns a left double click inside the area
 * into the fullscreen callback.
 */
#include "pages/dicom_viewer/image/viewer_area.h"

#include "pages/dicom_viewer/image/image_canvas.h"
#include "pages/dicom_viewer/image/transformation_controller.h"
#include "pages/dicom_viewer/image/viewer_controls.h"
#include "pages/dicom_viewer/kit/viewer_geometry.h"
#include "shell/app_style.h"
#include "shell/drag_scroll.h"
#include "shell/icons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Makes a black, margin-free page with a QVBoxLayout; the constructor relies on that layout type
// when it adds the spinner.
QWidget *blackPage(QWidget *parent, const QString &name)
{
    auto *page = new QWidget(parent);
    page->setObjectName(name);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::black);
    page->setPalette(palette);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return page;
}
}  // namespace

ImageLayers::ImageLayers(TransformationController *controller, std::function<void()> zoomIn,
                         std::function<void()> zoomOut, std::function<void()> zoomReset, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("imageLayers"));
    canvas = new ImageCanvas(controller, this);

    // Starts hidden; layoutOverlays keeps it above every other overlay.
    lens = new MagnifierLens(this);
    lens->hide();

    zoomPill = new QFrame(this);
    zoomPill->setObjectName(QStringLiteral("zoomPill"));
    AppStyle::setLook(zoomPill, "viewerZoomPill");
    auto *pillLayout = new QVBoxLayout(zoomPill);
    pillLayout->setContentsMargins(2, 4, 2, 4);
    pillLayout->setSpacing(2);
    pillLayout->addWidget(new ZoomButton(Icon::Add, QStringLiteral("Zoom In"), std::move(zoomIn), zoomPill));
    pillLayout->addWidget(new ZoomButton(Icon::Remove, QStringLiteral("Zoom Out"), std::move(zoomOut), zoomPill));
    // zoomReset is copied, not moved, because the badge below takes it too.
    pillLayout->addWidget(
        new ZoomButton(Icon::FitScreen, QStringLiteral("Fit to Screen"), zoomReset, zoomPill));
    zoomPill->adjustSize();

    badge = new ZoomBadge(controller, std::move(zoomReset), this);

    angleHint = new QLabel(this);
    angleHint->setObjectName(QStringLiteral("angleHint"));
    angleHint->setTextFormat(Qt::PlainText);
    // Lets clicks reach the canvas beneath the hint.
    angleHint->setAttribute(Qt::WA_TransparentForMouseEvents);
    AppStyle::setLook(angleHint, "viewerAngleHint");
    angleHint->hide();

    // The badge's text follows the matrix; its corner follows the text.
    connect(controller, &TransformationController::valueChanged, this, &ImageLayers::layoutOverlays);
}

// The canvas fills the layer. The pill sits 10 px from the right edge, centred vertically: 800×600
// with a 32×100 pill gives (758, 250). The badge sits 8 px in from the bottom-right, and the hint
// is centred 8 px from the top.
void ImageLayers::layoutOverlays()
{
    canvas->setGeometry(rect());
    zoomPill->adjustSize();
    zoomPill->move(width() - 10 - zoomPill->width(), (height() - zoomPill->height()) / 2);
    badge->adjustSize();
    badge->move(width() - 8 - badge->width(), height() - 8 - badge->height());
    angleHint->adjustSize();
    angleHint->move((width() - angleHint->width()) / 2, 8);
    // Raised in this order so that the lens ends up over every other overlay and the canvas under
    // all of them.
    zoomPill->raise();
    badge->raise();
    angleHint->raise();
    lens->raise();
}

void ImageLayers::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The overlays have no layout, so each resize has to place them again.
    layoutOverlays();
}

ViewerArea::ViewerArea(TransformationController *controller, std::function<void()> zoomIn,
                       std::function<void()> zoomOut, std::function<void()> zoomReset,
                       std::function<void()> exitFullscreen, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewerArea"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    // showCase picks pages by widget, so their order here does not matter to it.
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    QWidget *loading = blackPage(this, QStringLiteral("loadingPage"));
    spinner = new BusySpinner(loading);
    // The cast holds because blackPage always gives its page a QVBoxLayout; showCase finds this
    // page as the spinner's parent.
    static_cast<QVBoxLayout *>(loading->layout())->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(loading);

    place3d = blackPage(this, QStringLiteral("view3dPlace"));
    placeMpr = blackPage(this, QStringLiteral("mprPlace"));
    placeVideo = blackPage(this, QStringLiteral("videoPlace"));
    m_stack->addWidget(place3d);
    m_stack->addWidget(placeMpr);
    m_stack->addWidget(placeVideo);

    textPage = new QScrollArea(this);
    enableDragScrolling(textPage);
    textPage->setObjectName(QStringLiteral("infoTextPage"));
    textPage->setWidgetResizable(true);
    textPage->setFrameShape(QFrame::NoFrame);
    AppStyle::setLook(textPage, "viewerTextPage");
    // Made without a parent; setWidget hands it to the scroll area.
    textLabel = new QLabel;
    textLabel->setObjectName(QStringLiteral("infoText"));
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setAlignment(Qt::AlignCenter);
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    textLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    AppStyle::setLook(textLabel, "viewerTextLabel");
    textPage->setWidget(textLabel);
    m_stack->addWidget(textPage);

    image = new ImageLayers(controller, std::move(zoomIn), std::move(zoomOut), std::move(zoomReset), this);
    m_stack->addWidget(image);

    // A child of the area but not of the stack, so it floats over every case and is placed by hand
    // in placeExitButton.
    exitButton = new QToolButton(this);
    exitButton->setObjectName(QStringLiteral("exitFullscreen"));
    exitButton->setToolTip(QStringLiteral("Exit Fullscreen"));
    exitButton->setIcon(Icons::icon(Icon::FullscreenExit, Qt::white, 24));
    exitButton->setIconSize(QSize(24, 24));
    exitButton->setFixedSize(40, 40);
    AppStyle::setLook(exitButton, "viewerExitButton");
    // The callback is checked before each call, so an empty one leaves the button without effect.
    connect(exitButton, &QToolButton::clicked, this, [exitFullscreen = std::move(exitFullscreen)] {
        if (exitFullscreen) exitFullscreen();
    });
    exitButton->hide();

    // Starts on the text page, matching m_case's initial value.
    showCase(Case::text);
}

void ViewerArea::showCase(Case shown)
{
    m_case = shown;
    QWidget *page = nullptr;
    switch (shown) {
    case Case::loading: page = spinner->parentWidget(); break;
    case Case::view3d: page = place3d; break;
    case Case::mpr: page = placeMpr; break;
    case Case::video: page = placeVideo; break;
    case Case::text: page = textPage; break;
    case Case::image: page = image; break;
    }
    if (m_stack->currentWidget() != page) m_stack->setCurrentWidget(page);
    // Keeps the exit button on top of the page now shown.
    exitButton->raise();
}

void ViewerArea::setText(const QString &text)
{
    if (textLabel->text() != text) textLabel->setText(text);
}

QString ViewerArea::text() const
{
    return textLabel->text();
}

void ViewerArea::setExitButtonShown(bool shown)
{
    exitButton->setVisible(shown);
    // Placed again for the current width whenever its visibility changes.
    placeExitButton();
}

void ViewerArea::setLeavesOnDoubleClick(bool on)
{
    // The early return keeps each install matched by exactly one removal.
    if (on == m_leavesOnDoubleClick) return;
    m_leavesOnDoubleClick = on;
    // Before any of the area's own views: each case has its own use of a
    // double click, or none, but fullscreen must be left from every one.
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ViewerArea::eventFilter(QObject *watched, QEvent *event)
{
    // Because it is installed on the application, the filter sees every object's events; only a
    // left double click on a widget passes this test.
    if (m_leavesOnDoubleClick && event->type() == QEvent::MouseButtonDblClick && watched->isWidgetType() &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        auto *widget = static_cast<QWidget *>(watched);
        // Widgets outside the area, or an unset callback, let the click go on. Returning true
        // stops it from reaching the widget under the pointer.
        if ((widget == this || isAncestorOf(widget)) && onFullscreenDoubleClick) {
            onFullscreenDoubleClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ViewerArea::placeExitButton()
{
    // Places the button 8 px in from the top-right: at width 800, the 40-px button lands at x =
    // 752.
    exitButton->move(width() - 8 - exitButton->width(), 8);
    exitButton->raise();
}

void ViewerArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The stack resizes the pages itself; only the floating button needs placing.
    placeExitButton();
}
