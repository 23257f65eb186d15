// The viewer's commands on screen: the app bar in its three forms, the
// Transform and More menus, the action keys, the deck under a tabletop fold
// and the DICOM info sheet. The rules are in viewer_commands; this file
// keeps the widgets in line with them on every build.

#include "pages/dicom_viewer/viewer_app_bar.h"

#include "pages/dicom_viewer/annotations/annotation_controller.h"
#include "pages/dicom_viewer/deck_actions.h"
#include "pages/dicom_viewer/image/window_level_controller.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/video/video_view.h"
#include "pages/dicom_viewer/export/viewer_export.h"
#include "pages/dicom_viewer/viewer_commands.h"
#include "pages/dicom_viewer/viewer_layout.h"
#include "pages/dicom_viewer/view3d/view3d_controller.h"
#include "shell/app_style.h"
#include "shell/bottom_sheet.h"
#include "shell/icons.h"
#include "shell/plain_text.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace ViewerCommands;

namespace {
// The command colours are 0xAARRGGBB values. fromRgba keeps their alpha, so the translucent
// constants stay translucent.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// Keeps the title's full text and shows it cut with an ellipsis at the
// label's width, again on every resize.
class TitleElider : public QObject {
public:
    // Parented to the label, so it is deleted with the label. The event filter lets it see the
    // label's resizes.
    explicit TitleElider(QLabel *label) : QObject(label), m_label(label) { label->installEventFilter(this); }
    void setFullText(const QString &text)
    {
        m_text = text;
        apply();
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) apply();
        // Returning false lets the label handle its own resize as usual.
        return false;
    }

private:
    void apply()
    {
        const int width = m_label->width();
        // A label that has not been laid out yet has width 0, so it shows the full text until its
        // first resize.
        const QString shown = width > 0 ? m_label->fontMetrics().elidedText(m_text, Qt::ElideRight, width) : m_text;
        // The text is set only when it changes, which spares the label needless updates on every
        // resize.
        if (m_label->text() != shown) m_label->setText(shown);
        // A file name is outside text: the tooltip shows it as typed.
        m_label->setToolTip(shown == m_text ? QString() : plainToolTip(m_text));
    }
    QLabel *m_label;
    QString m_text;
};

// Joins the icon's number with the amber flag. An unchanged key means the button's current icon
// can stay.
QString iconKey(const Icon &icon, bool amber)
{
    return QStringLiteral("%1:%2").arg(int(icon)).arg(amber);
}
}  // namespace

ViewerAppBar::ViewerAppBar(const ViewerContext &context, Areas areas, QObject *parent)
    : QObject(parent), m_context(context), m_areas(areas)
{
}

// The first call makes the twelve buttons. Every call after that only updates their visibility,
// tooltip, enabled state and icon for the current form and model.
void ViewerAppBar::_buildAppBar()
{
    const DicomViewerModel &m = m_context.m();
    QWidget *bar = m_areas.layout.views().appBar;
    auto *row = static_cast<QHBoxLayout *>(bar->layout());
    auto *title = bar->findChild<QLabel *>(QStringLiteral("viewerTitle"));
    // The buttons are created once. appBarControls returns the same twelve controls in the same
    // order for every form, so index i always refers to the same control.
    if (m_controls.isEmpty()) {
        // Holds the buttons at the right while the title is hidden.
        row->addStretch(0);
        // The wide form is used here only to get each control's object name; which buttons show is
        // decided further down.
        for (const BarControlState &control : appBarControls(m, BarForm::wide, false)) {
            auto *button = new QToolButton(bar);
            button->setObjectName(control.objectName);
            button->setAutoRaise(true);
            button->setIconSize(QSize(22, 22));
            AppStyle::setLook(button, "viewerBarButton");
            const BarControl which = control.control;
            // The control is captured by value. Invert and 3D go through the action-key handler,
            // so they share its path with the menus and the deck.
            connect(button, &QToolButton::clicked, this, [this, which] {
                switch (which) {
                case BarControl::share:
                    m_areas.exporter._runShare();
                    break;
                case BarControl::invert:
                    _handleCompactTopBarAction(QStringLiteral("invert"));
                    break;
                case BarControl::transform:
                    _showTransformMenu();
                    break;
                case BarControl::windowLevel:
                    m_areas.windowLevel._toggleWLMode();
                    break;
                case BarControl::view3d:
                    _handleCompactTopBarAction(QStringLiteral("mip"));
                    break;
                case BarControl::annotate:
                    m_areas.annotations._toggleAnnotation();
                    break;
                case BarControl::fullscreen:
                    m_areas.layout._toggleFullscreen();
                    break;
                case BarControl::info:
                    _showDicomInfo();
                    break;
                case BarControl::more:
                    _showMoreMenu();
                    break;
                case BarControl::zoomOut:
                    m_areas.layout._zoomOut();
                    break;
                case BarControl::fitScreen:
                    m_areas.layout._zoomReset();
                    break;
                case BarControl::zoomIn:
                    m_areas.layout._zoomIn();
                    break;
                }
            });
            row->addWidget(button);
            m_controls << button;
            // An empty key never equals a real one, so each icon is drawn on the first pass below.
            m_iconKeys << QString();
        }
    }

    // The form is worked out again on each build from the fold and the window width. An unfolded
    // window 500 wide is compact: the title is hidden and only share, annotate and more show.
    const BarForm form = barFormOf(m_areas.layout._tabletopActive, m_context.page->window()->width());
    const std::optional<QString> name = titleOf(m, form);
    if (title) {
        title->setVisible(name.has_value());
        // The elider is found as a child of the label, so each label keeps a single elider across
        // builds.
        auto *elider = title->findChild<TitleElider *>();
        if (!elider) elider = new TitleElider(title);
        // In the compact form the label is only hidden, and its last full text is kept.
        if (name) elider->setFullText(*name);
    }
    const QList<BarControlState> states = appBarControls(m, form, m_areas.video._videoController != nullptr);
    for (qsizetype i = 0; i < states.size(); ++i) {
        const BarControlState &state = states[i];
        QToolButton *button = m_controls[i];
        button->setVisible(state.shown);
        // A hidden button skips the updates below, so it keeps its old tooltip, enabled state and
        // icon until it is shown again.
        if (!state.shown) continue;
        if (button->toolTip() != state.tooltip) button->setToolTip(state.tooltip);
        button->setEnabled(state.enabled);
        const QString key = iconKey(state.icon, state.amber);
        // The icon is only redrawn when the icon or its amber state has changed. A white30 pixmap
        // is added for the disabled look.
        if (m_iconKeys[i] != key) {
            m_iconKeys[i] = key;
            const QColor color = state.amber ? argb(amber) : QColor(Qt::white);
            QIcon icon = Icons::icon(state.icon, color, 22, color);
            icon.addPixmap(Icons::icon(state.icon, argb(white30), 22, argb(white30)).pixmap(22, 22), QIcon::Disabled);
            button->setIcon(icon);
        }
    }
}

void ViewerAppBar::_buildDeck()
{
    // The deck exists only under a tabletop fold outside fullscreen. Its panel is made the first
    // time it is needed and placed in the deck area.
    if (!m_areas.layout._tabletopActive || m_context.m().isFullscreen) return;
    if (!m_deckPanel) {
        m_deckPanel = new DeckActionPanel(m_areas.layout.views().deck);
        m_areas.layout.views().deck->layout()->addWidget(m_deckPanel);
    }
    // Rebuilt only when a label, colour or callback changes, not on every frame.
    QString signature;
    // The signature has one part per entry: the label, the active flag and the key. A Reset tile
    // gaining or losing its key therefore changes it too.
    for (const DeckEntry &entry : deckEntries(m_context.m()))
        signature += entry.label + QLatin1Char(entry.active ? '1' : '0') + entry.key + QLatin1Char(';');
    if (signature == m_deckSignature) return;
    m_deckSignature = signature;
    m_deckPanel->setActions(_deckActions());
}

QList<DeckAction> ViewerAppBar::_deckActions()
{
    QList<DeckAction> actions;
    for (const DeckEntry &entry : deckEntries(m_context.m())) {
        std::function<void()> onTap;
        // Annotate calls the annotation toggle directly. An empty key leaves onTap empty, and any
        // other key is handled like a menu value.
        if (entry.key == QLatin1String("annotate"))
            onTap = [this] { m_areas.annotations._toggleAnnotation(); };
        else if (!entry.key.isEmpty())
            onTap = [this, key = entry.key] { _handleCompactTopBarAction(key); };
        actions << DeckAction{entry.icon, entry.label, std::move(onTap), entry.active};
    }
    return actions;
}

// wl, mip, fullscreen and info run an operation. All other keys are offered to the view flags
// below.
void ViewerAppBar::_handleCompactTopBarAction(const QString &key)
{
    if (key == QLatin1String("wl")) {
        m_areas.windowLevel._toggleWLMode();
    } else if (key == QLatin1String("mip")) {
        m_areas.view3d._open3dView();
    } else if (key == QLatin1String("fullscreen")) {
        m_areas.layout._toggleFullscreen();
    } else if (key == QLatin1String("info")) {
        _showDicomInfo();
    } else {
        // The view flags; any other key does nothing.
        if (isViewKey(key)) m_context.setState([&] { applyViewKey(m_context.m(), key); });
    }
}

QMenu *ViewerAppBar::openCommandMenu() const
{
    return m_menu;
}

void ViewerAppBar::_showTransformMenu()
{
    // Only one command menu is shown at a time, so a menu already open is closed first. m_menu is
    // a QPointer, so it becomes null once the menu is deleted.
    if (m_menu) m_menu->close();
    QMenu *menu = newCommandMenu(m_context.page, QStringLiteral("transformMenu"));
    for (const MenuEntry &entry : transformMenu(m_context.m()))
        addCommandRow(menu, entry.icon, entry.text, argb(entry.color), [this, value = entry.value] {
            m_context.setState([&] { applyTransformValue(m_context.m(), value); });
        });
    m_menu = menu;
    // The menu opens under the bottom-left corner of the Transform button. Without that button it
    // opens at the page's top-left.
    QToolButton *anchor = m_controls.value(int(BarControl::transform));
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : m_context.page->mapToGlobal(QPoint()));
}

void ViewerAppBar::_showMoreMenu()
{
    if (m_menu) m_menu->close();
    // The More rows carry action keys, so they go through the same handler as the deck.
    QMenu *menu = newCommandMenu(m_context.page, QStringLiteral("moreMenu"));
    for (const MenuEntry &entry : moreMenu(m_context.m()))
        addCommandRow(menu, entry.icon, entry.text, argb(entry.color),
                      [this, value = entry.value] { _handleCompactTopBarAction(value); });
    m_menu = menu;
    QToolButton *anchor = m_controls.value(int(BarControl::more));
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : m_context.page->mapToGlobal(QPoint()));
}

QCoro::Task<void> ViewerAppBar::_showDicomInfo()
{
    // Builds the sheet's content, with a header holding the title and a close button, then a
    // divider, then the read-only info text, and shows it with showBottomSheet. The task completes
    // once the sheet's own task completes.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("dicomInfoSheet"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("DICOM Info"), content);
    title->setTextFormat(Qt::PlainText);
    AppStyle::setLook(title, "viewerSheetTitle");
    header->addWidget(title);
    header->addStretch(1);
    auto *close = new QToolButton(content);
    close->setObjectName(QStringLiteral("dicomInfoClose"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAutoRaise(true);
    close->setIcon(Icons::icon(Icon::Close, Qt::white, 22));
    close->setIconSize(QSize(22, 22));
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 6px; }"));
    header->addWidget(close);
    column->addLayout(header);
    auto *divider = new QFrame(content);
    divider->setFixedHeight(1);
    AppStyle::setLook(divider, "viewerInfoDivider");
    column->addWidget(divider);
    // Plain text, every line as the info text has it; long dumps scroll.
    auto *text = new QPlainTextEdit(content);
    text->setObjectName(QStringLiteral("dicomInfoText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFrameShape(QFrame::NoFrame);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    text->setFont(mono);
    AppStyle::setLook(text, "viewerInfoText");
    // When the model has no info, the sheet shows a fixed message instead.
    text->setPlainText(m_context.m().dicomInfo.value_or(QStringLiteral("No info available")));
    text->setMinimumHeight(240);
    column->addWidget(text, 1);

    QPointer<QWidget> page(m_context.page);
    QCoro::Task<QVariant> shown = showBottomSheet(m_context.page, content, 0.85);
    // A very dark surface whatever the theme: the viewer stays dark.
    // The panel's own sheet (the theme's surface) gives way to the look's.
    if (BottomSheet *sheet = BottomSheet::of(content)) {
        sheet->panel()->setStyleSheet(
            QStringLiteral("#bottomSheetPanel { border-top-left-radius: 16px; border-top-right-radius: 16px; }"));
        AppStyle::setLook(sheet->panel(), "viewerSheetPanel");
    }
    if (BottomSheet *sheet = BottomSheet::of(content))
        connect(m_context.page, &QObject::destroyed, sheet, [sheet] { sheet->close(); });
    // The sheet is looked up again on each click, so the button does nothing once the content is
    // no longer inside a sheet.
    connect(close, &QToolButton::clicked, content, [content] {
        if (BottomSheet *sheet = BottomSheet::of(content)) sheet->close();
    });
    co_await std::move(shown);
}
