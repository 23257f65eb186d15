/*
 * A tinted rounded strip holding an icon, an elided label, a switch button and a menu button.
 * setModel turns the model's source and time into label, colours and icons through
 * GspsLogic::bannerTexts, and shows the switch and menu only when both sets exist. Clicks leave
 * only through the Actions callbacks, so the widget keeps no annotation data of its own. The menu
 * is built again on each showMenu, deletes itself when closed, and is held in a QPointer, so
 * openMenu returns null once it has gone.
 */
#include "pages/dicom_viewer/persistence/annotation_source_banner.h"

#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "shell/app_style.h"
#include "shell/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

namespace {
// These insets are shared by the layout margins and paintEvent's rounded rectangle, so the
// contents sit inside the painted strip: the left margin of 12 + 10 = 22 px puts the icon 10 px
// inside a rectangle that starts at x = 12.
constexpr int insetX = 12;
constexpr int insetY = 4;

// One line of text in a colour, cut with an ellipsis to the width it gets.
class ElidedText : public QWidget {
public:
    // Expanding with a minimum width of 0 lets the row squeeze the label to nothing instead of
    // widening the banner; paintEvent then cuts the text to whatever width is left.
    explicit ElidedText(QWidget *parent) : QWidget(parent)
    {
        QFont f = font();
        f.setPixelSize(12);
        f.setWeight(QFont::Medium);
        setFont(f);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setMinimumWidth(0);
    }
    void setText(const QString &text, const QColor &color)
    {
        m_text = text;
        m_color = color;
        // sizeHint depends on the text width, so the layout must be told that the hint changed.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()}; }
    // A zero minimum width is what lets the layout shrink the label below its text width.
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(m_color);
        // The ellipsis is worked out again on every paint from the current width, so a resize
        // needs no extra call.
        p.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

private:
    QString m_text;
    QColor m_color;
};
}  // namespace

AnnotationSourceBanner::AnnotationSourceBanner(Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("annotationSourceBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(insetX + 10, insetY + 4, insetX + 4, insetY + 4);
    row->setSpacing(6);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("sourceIcon"));
    m_icon->setFixedSize(16, 16);
    row->addWidget(m_icon);
    m_label = new ElidedText(this);
    m_label->setObjectName(QStringLiteral("sourceLabel"));
    row->addWidget(m_label, 1);

    m_switch = new QToolButton(this);
    m_switch->setObjectName(QStringLiteral("sourceSwitch"));
    m_switch->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_switch->setIconSize(QSize(14, 14));
    m_switch->setAutoRaise(true);
    AppStyle::setLook(m_switch, "viewerBannerSwitch");
    // The Actions members may be empty, so each one is checked before it is called.
    connect(m_switch, &QToolButton::clicked, this, [this] {
        if (m_actions.switchSource) m_actions.switchSource();
    });
    row->addWidget(m_switch);

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("sourceMenu"));
    m_menuButton->setIcon(Icons::icon(Icon::MoreVert, QColor(255, 255, 255, 179), 16));
    m_menuButton->setIconSize(QSize(16, 16));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px; }"));
    connect(m_menuButton, &QToolButton::clicked, this, [this] { showMenu(); });
    row->addWidget(m_menuButton);
    // m_first is still true here, so the default model (empty source, no time, bothSets false) is
    // applied once: switch and menu hidden, colour and texts set.
    setModel(m_model);
}

void AnnotationSourceBanner::setModel(const Model &model)
{
    // m_first forces the first call through even when the model equals the default; after that, an
    // identical model returns at once without repainting or closing the menu.
    if (!m_first && model == m_model) return;
    m_first = false;
    m_model = model;
    const GspsLogic::BannerTexts texts = GspsLogic::bannerTexts(model.source, model.time);
    const bool gsps = model.source == QLatin1String("gsps");
    m_color = QColor::fromRgba(texts.color);
    m_labelText = texts.label;
    // m_label is stored as a QWidget pointer; the constructor always puts an ElidedText there, so
    // the cast back holds.
    static_cast<ElidedText *>(m_label)->setText(texts.label, m_color);
    m_icon->setPixmap(Icons::pixmap(gsps ? Icon::CloudDone : Icon::EditNote, m_color, 16));
    m_switch->setText(texts.switchText);
    m_switch->setIcon(Icons::icon(gsps ? Icon::EditNote : Icon::CloudDownload, QColor(255, 255, 255, 179), 14));
    m_switch->setVisible(model.bothSets);
    m_menuButton->setVisible(model.bothSets);
    // An open menu would still offer to replace a set that is gone, so it closes when bothSets
    // turns false.
    if (m_menu && !model.bothSets) m_menu->close();
    update();
}

QMenu *AnnotationSourceBanner::openMenu() const
{
    return m_menu;
}

void AnnotationSourceBanner::showMenu()
{
    // The earlier menu deletes itself on close, so the QPointer is cleared before the new menu
    // replaces it.
    if (m_menu) m_menu->close();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sourceBannerMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    AppStyle::setLook(menu, "viewerBannerMenu");
    // The texts are taken from the current model, so the single entry matches the source now
    // shown.
    const GspsLogic::BannerTexts texts = GspsLogic::bannerTexts(m_model.source, m_model.time);
    QAction *entry = menu->addAction(texts.menuText);
    entry->setData(texts.menuValue);
    // The value is captured by copy, so the action does not depend on texts after this call
    // returns.
    connect(entry, &QAction::triggered, this, [this, value = texts.menuValue] {
        if (m_actions.menuChosen) m_actions.menuChosen(value);
    });
    m_menu = menu;
    // The menu pops up at the button's bottom-left corner, mapped to screen coordinates.
    menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

void AnnotationSourceBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_color;
    // The strip is the label colour at 15 % opacity, so the banner's tint follows the source.
    fill.setAlphaF(0.15);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()).adjusted(insetX, insetY, -insetX, -insetY), 6, 6);
}
