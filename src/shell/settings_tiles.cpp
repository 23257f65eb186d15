/*
 * Builds the settings list widgets and styles them from the theme. A SettingsTile lays out a
 * fixed-width glyph and a title row (title, extras, stretch) above a wrapping subtitle, plus an
 * optional trailing widget. It fades its texts when disabled, tints its background on hover when
 * tappable, and turns clicks into tapped() through a Clickable. A SettingsSection stacks a
 * coloured title, its tiles and a one-pixel divider. ServerMenu recolours "delete" entries, and
 * the free functions make trailing glyph labels and a painted padlock whose size is stored on the
 * label so the lock can be repainted.
 */
#include "shell/settings_tiles.h"

#include "shell/app_theme.h"
#include "shell/clickable.h"
#include "shell/plain_text.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>
#include <QVBoxLayout>

void ServerMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    // Entries are matched by their action's data string; all other entries keep the menu's own
    // colours.
    if (!action || action->data().toString() != QLatin1String("delete")) return;
    // Four text roles are set, so the entry stays red whichever one the style paints with, hovered
    // or not.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                     QPalette::HighlightedText})
        option->palette.setColor(role, destructiveColour);
}

SettingsTile::SettingsTile(const QString &glyph, const QString &title, const QString &subtitle, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("settingsTile"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(16);
    m_glyph = plainLabel(glyph, this);
    m_glyph->setFixedWidth(28);
    m_glyph->setAlignment(Qt::AlignCenter);
    QFont glyphFont = m_glyph->font();
    glyphFont.setPixelSize(20);
    m_glyph->setFont(glyphFont);
    row->addWidget(m_glyph);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_titleRow = new QWidget(this);
    auto *titleRow = new QHBoxLayout(m_titleRow);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(8);
    // The title sits in its own row widget, so addTitleExtra can place badges between the title
    // and the row's trailing stretch.
    m_title = plainLabel(title, m_titleRow);
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    texts->addWidget(m_titleRow);
    m_subtitle = plainLabel(subtitle, this);
    m_subtitle->setWordWrap(true);
    // An empty subtitle hides its line, so a one-line tile does not keep an empty second row.
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    row->addLayout(texts, 1);

    const AppTheme theme = AppTheme::of(parent);
    applyTextStyle(m_title, theme.bodyMedium());
    applyTextStyle(m_subtitle, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    setGlyphColour(theme.secondaryText());
    m_click = Clickable::attach(this, [this] { Q_EMIT tapped(); }, title);
    // Clicks stay off until setTappable(true); a new tile does not answer clicks.
    m_click->setActive(false);
}

QString SettingsTile::title() const
{
    return m_title->text();
}

QString SettingsTile::subtitle() const
{
    return m_subtitle->text();
}

void SettingsTile::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void SettingsTile::restyle()
{
    restyleTexts();
    // Resets the glyph to the secondary colour, overwriting any colour set earlier through
    // setGlyphColour.
    setGlyphColour(AppTheme::of(this).secondaryText());
}

void SettingsTile::setTrailing(QWidget *widget)
{
    // The previous trailing widget is deleted before the new one is added; passing nullptr just
    // removes it.
    delete m_trailing;
    m_trailing = widget;
    if (widget) static_cast<QHBoxLayout *>(layout())->addWidget(widget, 0, Qt::AlignVCenter);
}

void SettingsTile::addTitleExtra(QWidget *widget)
{
    auto *row = static_cast<QHBoxLayout *>(m_titleRow->layout());
    // Index count() - 1 is the stretch, so each extra goes after the title and any earlier extras.
    // In a row holding only the title and the stretch, count is 2 and the extra lands at 1.
    row->insertWidget(row->count() - 1, widget, 0, Qt::AlignVCenter);
}

void SettingsTile::setTappable(bool tappable)
{
    m_tappable = tappable;
    m_click->setActive(tappable);
    // Both the click handling and the cursor follow the flag, so a tile never shows a pointing
    // hand without answering clicks.
    setCursor(tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void SettingsTile::setGlyphColour(const QColor &colour)
{
    QPalette p = m_glyph->palette();
    p.setColor(QPalette::WindowText, colour);
    m_glyph->setPalette(p);
}

void SettingsTile::enterEvent(QEnterEvent *event)
{
    QFrame::enterEvent(event);
    m_hover = true;
    // Only tappable, enabled tiles get the hover tint: the primary text colour at 5% alpha, filled
    // over the tile's background.
    if (m_tappable && isEnabled()) {
        setAutoFillBackground(true);
        QPalette p = palette();
        QColor shade = AppTheme::of(this).primaryText();
        shade.setAlphaF(0.05);
        p.setColor(QPalette::Window, shade);
        setPalette(p);
    }
}

void SettingsTile::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    m_hover = false;
    // Turning auto-fill off removes the tint; the palette keeps the shade until the next hover
    // sets it again.
    setAutoFillBackground(false);
}

void SettingsTile::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    // Only a change of enabled state restyles the texts here; theme changes reach the tile through
    // restyle().
    if (event->type() == QEvent::EnabledChange) restyleTexts();
}

void SettingsTile::restyleTexts()
{
    // A disabled tile is greyed as a whole.
    const AppTheme theme = AppTheme::of(this);
    QColor title = theme.primaryText();
    QColor subtitle = theme.secondaryText();
    if (!isEnabled()) {
        // Title and subtitle both drop to 0.38 alpha, so the disabled tile fades as one block.
        title.setAlphaF(0.38);
        subtitle.setAlphaF(0.38);
    }
    applyTextStyle(m_title, TextStyleHelper::override(theme.bodyMedium(), title));
    applyTextStyle(m_subtitle, TextStyleHelper::override(theme.bodySmall(), subtitle));
}

SettingsSection::SettingsSection(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsSection"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(0);
    m_title = plainLabel(title, this);
    m_title->setContentsMargins(16, 0, 16, 6);
    layout->addWidget(m_title);
    m_tiles = new QVBoxLayout;
    m_tiles->setSpacing(0);
    layout->addLayout(m_tiles);
    m_divider = new QFrame(this);
    m_divider->setFrameShape(QFrame::HLine);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    // 8 pixels of space separate the last tile from the divider.
    layout->addSpacing(8);
    layout->addWidget(m_divider);
    restyle();
}

void SettingsSection::restyle()
{
    const AppTheme theme = AppTheme::of(this);
    applyTextStyle(m_title, TextStyleHelper::override(theme.titleSmall(), theme.primary()));
    QPalette p = m_divider->palette();
    // The divider is filled with the alternate colour through Window, and WindowText gets the same
    // colour for the line shape.
    p.setColor(QPalette::Window, theme.alternate());
    p.setColor(QPalette::WindowText, theme.alternate());
    m_divider->setPalette(p);
}

QString SettingsSection::title() const
{
    return m_title->text();
}

void SettingsSection::addTile(QWidget *tile)
{
    m_tiles->addWidget(tile);
}

QLabel *chevronLabel(QWidget *parent)
{
    // A right-pointing angle quote at 22 pixels serves as the chevron.
    QLabel *label = plainLabel(QStringLiteral("\u203A"), parent);
    QFont f = label->font();
    f.setPixelSize(22);
    label->setFont(f);
    return label;
}

QLabel *openInNewLabel(QWidget *parent)
{
    QLabel *label = plainLabel(QStringLiteral("\u2197"), parent);
    QFont f = label->font();
    f.setPixelSize(14);
    label->setFont(f);
    return label;
}

namespace {
QPixmap lockPixmap(const QColor &colour, int size, qreal dpr)
{
    // The pixmap is made in device pixels and tagged with the ratio, so a 16-pixel lock on a
    // screen with ratio 2 is painted on 32 by 32 pixels and shown at 16.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size;
    // The stroke width scales with size but never goes below 1.2; at 18 pixels it is 2.
    QPen pen(colour, qMax<qreal>(1.2, w / 9));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(w * 0.28, w * 0.08, w * 0.44, w * 0.5);
    // QPainter angles are in sixteenths of a degree, so 180 * 16 draws the upper half of the
    // ellipse, which forms the shackle's arch.
    p.drawArc(shackle, 0, 180 * 16);
    // The shackle's legs run from the arc's mid-height down to 45% of the size, just into the
    // body, which starts at 42%.
    p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), w * 0.45));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), w * 0.45));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(w * 0.16, w * 0.42, w * 0.68, w * 0.5), w * 0.08, w * 0.08);
    return pixmap;
}
}  // namespace

QLabel *lockIcon(const QColor &colour, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The size is kept as a property because setLockColour receives only the label and must
    // repaint at the same size.
    label->setProperty("lockSize", size);
    label->setFixedSize(size, size);
    setLockColour(label, colour);
    return label;
}

void setLockColour(QLabel *lock, const QColor &colour)
{
    const int size = lock->property("lockSize").toInt();
    // The device pixel ratio is read at each call, so a recolour also picks up the label's current
    // ratio.
    lock->setPixmap(lockPixmap(colour, size, lock->devicePixelRatioF()));
}
