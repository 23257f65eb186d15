/*
 * Deck tiles and command-menu rows are built from DeckAction values; every tile keeps its own copy
 * of its action, and an action without onTap shows disabled. DeckActionPanel picks one of three
 * forms from its size: labelled tiles if they all fit, else icon tiles if those fit, else a single
 * row of icon tiles plus a More button whose command menu lists the rest. Each setActions call and
 * each resize tears the tiles down and rebuilds them for the current form. Menu rows sit in
 * QWidgetActions, and commandRows finds them again from a menu.
 */
#include "pages/dicom_viewer/deck_actions.h"

#include "pages/dicom_viewer/viewer_commands.h"
#include "shell/app_style.h"
#include "shell/clickable.h"

#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

namespace {
QColor argb(quint32 value)
{
    // QColor::fromRgba reads the value as 0xAARRGGBB, so the alpha sits in the top byte.
    return QColor::fromRgba(value);
}

QColor colorOf(const DeckAction &action)
{
    // The colour depends only on whether the action has a callback and whether it is active.
    return argb(ViewerCommands::tileColor(bool(action.onTap), action.active));
}
}  // namespace

LabelledTile::LabelledTile(DeckAction action, QWidget *parent) : QAbstractButton(parent), m_action(std::move(action))
{
    setObjectName(QStringLiteral("deckTile_") + m_action.label);
    setFixedSize(tileWidth, tileHeight);
    setToolTip(m_action.label);
    setEnabled(bool(m_action.onTap));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action.onTap) m_action.onTap();
    });
}

QColor LabelledTile::color() const
{
    return colorOf(m_action);
}

void LabelledTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor surface = m_action.active ? argb(ViewerCommands::amber) : QColor(255, 255, 255);
    // Fill alpha: 0.18 while active, 0.12 while hovered and enabled, otherwise 0.06.
    surface.setAlphaF(m_action.active ? 0.18 : (underMouse() && isEnabled() ? 0.12 : 0.06));
    p.setPen(Qt::NoPen);
    p.setBrush(surface);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QColor c = color();
    // The 24 px icon is centred horizontally at y 9 (x 26 on a 76-wide tile), above the label band
    // that runs from y 37 to 53.
    p.drawPixmap(QPoint((width() - 24) / 2, 9), Icons::icon(m_action.icon, c, 24, c).pixmap(24, 24));
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(c);
    const QRect label(4, 37, width() - 8, 16);
    // The label is cut with an ellipsis to fit the 68 px band (the tile width less 4 px each
    // side).
    p.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(m_action.label, Qt::ElideRight, label.width()));
}

IconTile::IconTile(DeckAction action, QWidget *parent) : QToolButton(parent), m_action(std::move(action))
{
    setObjectName(QStringLiteral("deckIcon_") + m_action.label);
    setFixedSize(tileSize, tileSize);
    setToolTip(m_action.label);
    setAutoRaise(true);
    setIconSize(QSize(24, 24));
    setIcon(Icons::icon(m_action.icon, color(), 24, color()));
    setEnabled(bool(m_action.onTap));
    AppStyle::setLook(this, "viewerDeckTile");
    connect(this, &QToolButton::clicked, this, [this] {
        if (m_action.onTap) m_action.onTap();
    });
}

QColor IconTile::color() const
{
    return colorOf(m_action);
}

CommandMenuRow::CommandMenuRow(const std::optional<Icon> &icon, const QString &text, QColor color,
                               std::function<void()> onChosen, QWidget *parent)
    : QWidget(parent), m_text(text), m_color(color), m_hasIcon(icon.has_value()), m_onChosen(std::move(onChosen))
{
    setObjectName(QStringLiteral("menuRow_") + text);
    // The icon is rendered once, here, in the row's colour.
    if (icon) m_icon = Icons::icon(*icon, color, 20, color).pixmap(20, 20);
    setEnabled(bool(m_onChosen));
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    Clickable::attach(this, [this] { choose(); }, text);
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    const int textWidth = QFontMetrics(f).horizontalAdvance(text);
    // The minimum width leaves the 16 px left padding, the 32 px icon slot when there is an icon,
    // and room on the right; an icon row with 60 px of text needs 128 px.
    setMinimumSize((m_hasIcon ? 32 : 0) + textWidth + 36, 40);
}

void CommandMenuRow::choose()
{
    if (!choosable()) return;
    // The callback is copied out before the menu closes, so running it does not depend on the row
    // after closing.
    const std::function<void()> chosen = m_onChosen;
    Clickable::closeMenuOf(this);
    if (chosen) chosen();
}

void CommandMenuRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Only a choosable row shows the hover highlight.
    if (m_hover && choosable()) p.fillRect(rect(), QColor(255, 255, 255, 20));
    int x = 16;
    if (m_hasIcon) {
        p.drawPixmap(QPoint(x, (height() - 20) / 2), m_icon);
        x += 32;
    }
    p.setPen(m_color);
    p.drawText(QRect(x, 0, width() - x - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
}

void CommandMenuRow::enterEvent(QEnterEvent *)
{
    m_hover = true;
    update();
}

void CommandMenuRow::leaveEvent(QEvent *)
{
    m_hover = false;
    update();
}

QMenu *newCommandMenu(QWidget *parent, const QString &objectName)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(objectName);
    // The menu deletes itself once closed, so holders keep at most a guarded pointer to it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    AppStyle::setLook(menu, "viewerCommandMenu");
    return menu;
}

CommandMenuRow *addCommandRow(QMenu *menu, const std::optional<Icon> &icon, const QString &text, QColor color,
                              std::function<void()> onChosen)
{
    auto *row = new CommandMenuRow(icon, text, color, std::move(onChosen), menu);
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    action->setText(text);
    // The action mirrors whether the row has a callback.
    action->setEnabled(row->choosable());
    menu->addAction(action);
    return row;
}

QList<CommandMenuRow *> commandRows(const QMenu *menu)
{
    QList<CommandMenuRow *> rows;
    if (!menu) return rows;
    // Only actions whose default widget is a CommandMenuRow are collected, in menu order; other
    // actions are skipped.
    for (QAction *action : menu->actions())
        if (auto *widgetAction = qobject_cast<QWidgetAction *>(action))
            if (auto *row = qobject_cast<CommandMenuRow *>(widgetAction->defaultWidget())) rows << row;
    return rows;
}

DeckActionPanel::DeckActionPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("deckActionPanel"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

bool DeckActionPanel::fits(qsizetype count, QSizeF size, double w, double h)
{
    // n tiles need n·w + (n−1)·gap ≤ width; for example, width 320 with 76-wide tiles gives
    // floor(324 / 80) = 4 per row, so 6 actions take 2 rows and need a height of 124.
    const qint64 perRow = qint64(std::floor((size.width() + gap) / (w + gap)));
    if (perRow < 1) return false;
    const qint64 rows = (count + perRow - 1) / perRow;
    return rows * h + (rows - 1) * gap <= size.height();
}

DeckForm DeckActionPanel::formFor(qsizetype count, QSizeF size)
{
    // No actions counts as the labelled form.
    if (count == 0) return DeckForm::labelled;
    if (fits(count, size, LabelledTile::tileWidth, LabelledTile::tileHeight)) return DeckForm::labelled;
    if (fits(count, size, IconTile::tileSize, IconTile::tileSize)) return DeckForm::icons;
    return DeckForm::menu;
}

qsizetype DeckActionPanel::menuRowVisible(qsizetype count, double width)
{
    const qint64 slotCount = qint64(std::floor((width + gap) / (IconTile::tileSize + gap)));
    // One slot is kept for the More button: width 200 gives floor(204 / 52) = 3 slots, so 2 icons
    // are shown, and 5 actions then need More.
    return std::clamp<qint64>(slotCount - 1, 0, count);
}

void DeckActionPanel::setActions(QList<DeckAction> actions)
{
    m_actions = std::move(actions);
    relayout();
    updateGeometry();
}

QSize DeckActionPanel::sizeHint() const
{
    // No actions: an empty box.
    if (m_actions.isEmpty()) return {0, 0};
    // Four labelled tiles wide and two high: 304 × 120.
    return {LabelledTile::tileWidth * 4, LabelledTile::tileHeight * 2};
}

void DeckActionPanel::resizeEvent(QResizeEvent *)
{
    relayout();
}

void DeckActionPanel::relayout()
{
    // An open More menu lists the old actions, so it is closed before the rebuild.
    if (m_menu) m_menu->close();
    // Later: a tile's own tap may have brought these actions.
    for (QWidget *tile : std::as_const(m_tiles)) {
        tile->hide();
        tile->deleteLater();
    }
    m_tiles.clear();
    // The More button is among the tiles just scheduled for deletion, so the pointer to it is
    // cleared as well.
    m_more = nullptr;
    if (m_actions.isEmpty()) return;
    // The form is chosen afresh from the current size on each rebuild.
    m_form = formFor(m_actions.size(), QSizeF(size()));
    QList<QWidget *> tiles;
    switch (m_form) {
    case DeckForm::labelled:
        for (const DeckAction &action : std::as_const(m_actions)) tiles << new LabelledTile(action, this);
        m_tiles = tiles;
        _grid(tiles, QSize(LabelledTile::tileWidth, LabelledTile::tileHeight));
        break;
    case DeckForm::icons:
        for (const DeckAction &action : std::as_const(m_actions)) tiles << new IconTile(action, this);
        m_tiles = tiles;
        _grid(tiles, QSize(IconTile::tileSize, IconTile::tileSize));
        break;
    case DeckForm::menu:
        _menuRow();
        break;
    }
    // Child widgets created after the panel is already visible stay hidden until they are shown
    // explicitly.
    for (QWidget *tile : std::as_const(m_tiles)) tile->show();
}

void DeckActionPanel::_grid(const QList<QWidget *> &tiles, QSize tile)
{
    // A centred wrap: each run centred, the runs centred together.
    const int perRow = std::max(1, (width() + gap) / (tile.width() + gap));
    const int rows = int((tiles.size() + perRow - 1) / perRow);
    const int blockHeight = rows * tile.height() + (rows - 1) * gap;
    // The offset goes negative when the block is taller than the panel, which leaves the overflow
    // centred.
    int y = (height() - blockHeight) / 2;
    for (int row = 0; row < rows; ++row) {
        const int first = row * perRow;
        // The last row holds whatever remains and is centred on its own.
        const int inRow = int(std::min<qsizetype>(perRow, tiles.size() - first));
        const int rowWidth = inRow * tile.width() + (inRow - 1) * gap;
        int x = (width() - rowWidth) / 2;
        for (int i = 0; i < inRow; ++i) {
            tiles[first + i]->move(x, y);
            x += tile.width() + gap;
        }
        y += tile.height() + gap;
    }
}

void DeckActionPanel::_menuRow()
{
    const qsizetype visible = menuRowVisible(m_actions.size(), width());
    const bool more = visible < m_actions.size();
    const qsizetype count = visible + (more ? 1 : 0);
    // Rebuilds return early on an empty list, so count is at least 1 here and the width is
    // positive.
    const double rowWidth = count * IconTile::tileSize + (count - 1) * gap;
    // Scaled down when still too wide (or too low) for the panel.
    const double scale =
        std::min({1.0, width() / rowWidth, height() / double(IconTile::tileSize)});
    // A tile is at least 1 px even when the scale falls to 0.
    const int tile = std::max(1, int(std::floor(IconTile::tileSize * scale)));
    const int step = tile + int(std::floor(gap * scale));
    const int used = int(count * tile + (count - 1) * std::floor(gap * scale));
    int x = (width() - used) / 2;
    const int y = (height() - tile) / 2;
    for (qsizetype i = 0; i < visible; ++i) {
        auto *icon = new IconTile(m_actions[i], this);
        icon->setFixedSize(tile, tile);
        icon->setIconSize(QSize(tile / 2, tile / 2));
        icon->move(x, y);
        m_tiles << icon;
        x += step;
    }
    if (!more) return;
    auto *button = new QToolButton(this);
    button->setObjectName(QStringLiteral("deckMore"));
    button->setToolTip(QStringLiteral("More"));
    button->setAutoRaise(true);
    button->setFixedSize(tile, tile);
    button->setIconSize(QSize(tile / 2, tile / 2));
    button->setIcon(Icons::icon(Icon::MoreVert, Qt::white, 24, Qt::white));
    AppStyle::setLook(button, "viewerDeckTile");
    button->move(x, y);
    // visible is captured as the index of the first action the menu lists.
    connect(button, &QToolButton::clicked, this, [this, visible] { showMoreMenu(visible); });
    m_more = button;
    m_tiles << button;
}

void DeckActionPanel::showMoreMenu(qsizetype from)
{
    if (m_menu) m_menu->close();
    QMenu *menu = newCommandMenu(this, QStringLiteral("deckMoreMenu"));
    for (qsizetype i = from; i < m_actions.size(); ++i) {
        const DeckAction &action = m_actions[i];
        addCommandRow(menu, action.icon, action.label, colorOf(action), action.onTap);
    }
    m_menu = menu;
    // The menu drops below the More button, or falls back to the panel's top-left corner.
    const QPoint at = m_more ? m_more->mapToGlobal(QPoint(0, m_more->height())) : mapToGlobal(QPoint(0, 0));
    menu->popup(at);
}
