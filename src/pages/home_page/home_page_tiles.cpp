/*
 * Builds the home page's list tiles and keeps them in step with the data. HomeTile wraps a
 * CardFrame in a SwipeRow and hands its subclasses the card and its row layout; ServerTile and
 * RecentFileTile fill that row and are updated in place through setServer, setFile and restyle.
 * TileColumn holds the tiles of one list as guarded pointers, moves them into the list's order,
 * rebuilds the Tab order and defers the deletion of tiles that left. EmptyListCard is the
 * placeholder the column shows when asked; every restyle takes colours and fonts from the AppTheme
 * it is given.
 */
#include "pages/home_page/home_page_tiles.h"

#include "services/clock.h"
#include "shell/app_style.h"
#include "shell/icons.h"
#include "shell/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

// The shadow is darker and more opaque in dark mode (alpha 150 of 255) than in light mode (alpha
// 60).
QColor HomePage::shadowOf(const AppTheme &theme)
{
    return theme.brightness() == Brightness::Dark ? QColor(0, 0, 0, 150) : QColor(20, 24, 27, 60);
}

HomeTile::HomeTile(QString key, bool swipeable, const AppTheme &theme, QWidget *parent)
    : SwipeRow(new CardFrame, swipeable, parent), m_key(std::move(key))
{
    // The cast holds because the constructor handed SwipeRow a new CardFrame as its content.
    m_card = static_cast<CardFrame *>(content());
    m_card->setColors(theme.secondaryBackground(), HomePage::shadowOf(theme));
    m_card->setHoverable(true);
    m_row = new QHBoxLayout(m_card);
    m_row->setSpacing(14);
}

ServerTile::ServerTile(const PacsServer &server, const AppTheme &theme, QWidget *parent)
    : HomeTile(server.id, !server.isBuiltIn, theme, parent), m_theme(theme), m_server(server)
{
    setObjectName(QStringLiteral("serverTile"));
    setProperty("serverId", server.id);
    // Only a server that is not built in gets a swipe, matching the swipeable flag passed to
    // HomeTile above.
    setToolTip(server.isBuiltIn ? QString() : QStringLiteral("Drag to the left to remove"));
    cardRow()->setContentsMargins(16, 12, 6, 12);

    // The badge's glyph is chosen only here; showServers makes a new tile when a server's built-in
    // flag changes.
    m_badge = new GlyphView(server.isBuiltIn ? Icon::Cloud : Icon::Server, 20, Qt::white, cardFrame());
    m_badge->setObjectName(QStringLiteral("serverBadge"));
    cardRow()->addWidget(m_badge);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_titleRow = new QHBoxLayout;
    m_titleRow->setSpacing(8);
    m_name = new ElidedLabel(server.displayName(), cardFrame());
    m_name->setObjectName(QStringLiteral("serverName"));
    // The name takes what it needs and gives way first; the label follows it.
    m_name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_titleRow->addWidget(m_name, 0);
    m_titleRow->addStretch(1);
    texts->addLayout(m_titleRow);
    m_subtitle = new ElidedLabel(server.subtitle(), cardFrame());
    m_subtitle->setObjectName(QStringLiteral("serverSubtitle"));
    texts->addWidget(m_subtitle);
    cardRow()->addLayout(texts, 1);

    m_menuButton = new QToolButton(cardFrame());
    m_menuButton->setObjectName(QStringLiteral("serverMenuButton"));
    m_menuButton->setToolTip(QStringLiteral("More"));
    m_menuButton->setAutoRaise(true);
    m_menuButton->setFixedSize(36, 36);
    m_menuButton->setIconSize(QSize(22, 22));
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    AppStyle::setLook(m_menuButton, "homeMenuButton");
    m_menu = new QMenu(m_menuButton);
    AppStyle::setLook(m_menu, "homeMenu");
    m_menuButton->setMenu(m_menu);
    cardRow()->addWidget(m_menuButton);

    restyle(theme);
}

void ServerTile::setServer(const PacsServer &server, bool active)
{
    // The server is stored before markActive, because fillMenu reads its built-in flag.
    m_server = server;
    m_name->setText(server.displayName());
    m_subtitle->setText(server.subtitle());
    markActive(active);
}

void ServerTile::markActive(bool active)
{
    m_active = active;
    setProperty("active", active);
    cardFrame()->setBorder(active ? m_theme.primary() : QColor());
    m_badge->setBadge(active ? m_theme.primary() : m_theme.secondaryText(), 40);
    // The chip is made on the first activation and inserted at index 1 of the title row, between
    // the name and the stretch; deactivation deletes it and clears the pointer so a later
    // activation makes it again.
    if (active && !m_chip) {
        m_chip = plainLabel(QStringLiteral("Active"), cardFrame());
        m_chip->setObjectName(QStringLiteral("activeLabel"));
        AppStyle::setLook(m_chip, "activeChip");
        m_chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        m_titleRow->insertWidget(1, m_chip);
    } else if (!active && m_chip) {
        delete m_chip;
        m_chip = nullptr;
    }
    // The font is set on every call, so a new primary colour from restyle reaches an existing
    // chip.
    if (m_chip) m_chip->setFont(TextStyle{ThemeTypography::readexPro, 11, 600, m_theme.primary(), {}}.font());
    fillMenu();
}

void ServerTile::fillMenu()
{
    const QList<HomePage::MenuEntry> entries = HomePage::serverMenuEntries(m_server, m_active);
    // The menu is rebuilt only when the entries differ or the action count no longer matches them,
    // so an open menu is left alone when nothing changed.
    if (entries == m_entries && m_menu->actions().size() == entries.size()) return;
    m_entries = entries;
    // Taken out, not deleted: the action that changed the list may still be
    // in its triggered signal.
    for (QAction *action : m_menu->actions()) {
        m_menu->removeAction(action);
        action->deleteLater();
    }
    for (const HomePage::MenuEntry &entry : entries) {
        const bool activate = entry.value == QLatin1String("activate");
        QAction *action = m_menu->addAction(
            Icons::scalable(activate ? Icon::CheckCircle : Icon::Settings, m_theme.primaryText()), entry.label);
        action->setData(entry.value);
        // Triggering an action re-emits the tile's own signal, which the page connects to when it
        // makes the tile.
        connect(action, &QAction::triggered, this, activate ? &ServerTile::activateChosen : &ServerTile::settingsChosen);
    }
    // The active built-in server has nothing to offer.
    m_menuButton->setEnabled(!entries.isEmpty());
}

void ServerTile::restyle(const AppTheme &theme)
{
    // The theme is stored first, because markActive at the end reads the primary and secondary
    // text colours from it.
    m_theme = theme;
    cardFrame()->setColors(theme.secondaryBackground(), HomePage::shadowOf(theme));
    QFont nameFont = theme.bodyMedium().font();
    nameFont.setPixelSize(15);
    nameFont.setWeight(QFont::Medium);
    m_name->setFont(nameFont);
    m_name->setColor(theme.primaryText());
    m_subtitle->setFont(TextStyle{ThemeTypography::readexPro, 12, 400, theme.secondaryText(), {}}.font());
    m_subtitle->setColor(theme.secondaryText());
    m_menuButton->setIcon(Icons::scalable(Icon::MoreVert, theme.secondaryText()));
    m_menu->setFont(theme.bodyMedium().font());
    // The icons of existing actions are recoloured; each action's data tells which glyph it
    // carries.
    for (QAction *action : m_menu->actions())
        action->setIcon(Icons::scalable(action->data().toString() == QLatin1String("activate") ? Icon::CheckCircle
                                                                                                 : Icon::Settings,
                                        theme.primaryText()));
    // Brings the border, the badge, the chip and the menu in line with the new theme.
    markActive(m_active);
}

RecentFileTile::RecentFileTile(const RecentFile &file, const AppTheme &theme, QWidget *parent)
    : HomeTile(file.filePath, true, theme, parent)
{
    setObjectName(QStringLiteral("recentFileRow"));
    setProperty("filePath", file.filePath);
    setToolTip(plainToolTip(file.filePath));
    cardRow()->setContentsMargins(16, 10, 12, 10);
    m_document = new GlyphView(Icon::Document, 26, theme.primary(), cardFrame());
    cardRow()->addWidget(m_document);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_name = new ElidedLabel(file.fileName, cardFrame());
    m_name->setObjectName(QStringLiteral("recentFileName"));
    texts->addWidget(m_name);
    // Empty until setFile gives it the time relative to now.
    m_when = plainLabel(QString(), cardFrame());
    m_when->setObjectName(QStringLiteral("recentFileTime"));
    texts->addWidget(m_when);
    cardRow()->addLayout(texts, 1);
    m_chevron = new GlyphView(Icon::ChevronRight, 22, theme.secondaryText(), cardFrame());
    cardRow()->addWidget(m_chevron);
    restyle(theme);
}

// Only the name and the age change; the path is the tile's key and stays.
void RecentFileTile::setFile(const RecentFile &file, const QDateTime &now)
{
    m_name->setText(file.fileName);
    m_when->setText(HomePage::_timeAgo(file.openedAt, now));
}

void RecentFileTile::restyle(const AppTheme &theme)
{
    cardFrame()->setColors(theme.secondaryBackground(), HomePage::shadowOf(theme));
    m_document->setColor(theme.primary());
    m_name->setFont(theme.bodyMedium().font());
    m_name->setColor(theme.primaryText());
    applyTextStyle(m_when, TextStyle{ThemeTypography::readexPro, 12, 400, theme.secondaryText(), {}});
    m_chevron->setColor(theme.secondaryText());
}

EmptyListCard::EmptyListCard(Icon glyph, const QString &text, int verticalMargin, QWidget *parent) : CardFrame(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, verticalMargin, 24, verticalMargin);
    layout->setSpacing(12);
    m_glyph = new GlyphView(glyph, 48, Qt::black, this);
    layout->addWidget(m_glyph, 0, Qt::AlignHCenter);
    m_text = plainLabel(text, this);
    m_text->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_text);
}

// The button goes below the text, centred; the cast relies on the QVBoxLayout made in the
// constructor.
void EmptyListCard::addButton(QPushButton *button)
{
    button->setParent(this);
    static_cast<QVBoxLayout *>(layout())->addWidget(button, 0, Qt::AlignHCenter);
}

void EmptyListCard::restyle(const AppTheme &theme)
{
    setColors(theme.secondaryBackground(), HomePage::shadowOf(theme));
    m_glyph->setColor(theme.secondaryText());
    applyTextStyle(m_text, TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()));
}

TileColumn::TileColumn(QVBoxLayout *layout, EmptyListCard *emptyCard, QWidget *tabAfter)
    : m_layout(layout), m_emptyCard(emptyCard), m_tabAfter(tabAfter)
{
    // The empty card goes in first; setTiles inserts tiles at indices 0 to n-1 above it, so it
    // stays at the bottom.
    m_layout->addWidget(m_emptyCard);
}

HomeTile *TileColumn::tile(const QString &key) const
{
    // A deleted tile leaves a null QPointer behind, which is skipped.
    for (HomeTile *tile : m_tiles)
        if (tile && tile->listKey() == key) return tile;
    return nullptr;
}

QList<HomeTile *> TileColumn::tiles() const
{
    QList<HomeTile *> tiles;
    for (HomeTile *tile : m_tiles)
        if (tile) tiles.append(tile);
    return tiles;
}

void TileColumn::setTiles(const QList<HomeTile *> &tiles, bool showEmptyCard)
{
    // Tiles absent from the new list are dropped (hidden, deleted later) before the list is
    // rebuilt.
    for (HomeTile *tile : this->tiles())
        if (!tiles.contains(tile)) drop(tile);
    m_tiles.clear();
    QWidget *previous = m_tabAfter;
    for (int i = 0; i < tiles.size(); ++i) {
        HomeTile *tile = tiles.at(i);
        m_tiles.append(tile);
        // A tile already at its index is not touched, so it keeps its focus and state. Example:
        // [A, B] to [B, A] moves B from index 1 to 0, after which A already sits at 1 and stays.
        if (m_layout->indexOf(tile) != i) {
            m_layout->removeWidget(tile);
            m_layout->insertWidget(i, tile);
        }
        // A tile made later than others stands in the focus chain where it
        // belongs, its own stops (a menu button) right after it.
        QWidget::setTabOrder(previous, tile);
        previous = tile;
        // findChildren searches every level; any child whose policy includes Tab focus joins the
        // chain.
        for (QWidget *stop : tile->findChildren<QWidget *>())
            if (stop->focusPolicy() & Qt::TabFocus) {
                QWidget::setTabOrder(previous, stop);
                previous = stop;
            }
    }
    m_emptyCard->setVisible(showEmptyCard);
}

void TileColumn::drop(HomeTile *tile)
{
    // Taken out of m_tiles at once, so tile() and tiles() no longer return it before the deferred
    // deletion.
    m_tiles.removeAll(tile);
    m_layout->removeWidget(tile);
    tile->hide();
    // Later: the tile may be in its own signal (a dismissal, a menu's action).
    tile->deleteLater();
}

void TileColumn::restyle(const AppTheme &theme)
{
    // Only live tiles; deleted ones are left out by tiles().
    for (HomeTile *tile : tiles()) tile->restyle(theme);
    m_emptyCard->restyle(theme);
}
