#pragma once

#include "pages/home_page/home_page_helpers.h"
#include "services/pacs_server.h"
#include "services/recent_files_manager.h"
#include "shell/app_theme.h"
#include "shell/card_widgets.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace HomePage {
QColor shadowOf(const AppTheme &theme);
}

// A tile of one of the page's lists, known by the key of what it shows. It is
// made once for its key and brought in line in place, so what the user holds
// on it (the focus, an open menu, a swipe) outlives a change of the list.
class HomeTile : public SwipeRow {
    Q_OBJECT
public:
    HomeTile(QString key, bool swipeable, const AppTheme &theme, QWidget *parent);

    QString listKey() const { return m_key; }
    virtual void restyle(const AppTheme &theme) = 0;

protected:
    CardFrame *cardFrame() const { return m_card; }
    QHBoxLayout *cardRow() const { return m_row; }

private:
    QString m_key;
    CardFrame *m_card;
    QHBoxLayout *m_row;
};

// A server: its badge, its name with the "Active" label on the active tile,
// its subtitle and its menu.
class ServerTile : public HomeTile {
    Q_OBJECT
public:
    ServerTile(const PacsServer &server, const AppTheme &theme, QWidget *parent);

    bool builtIn() const { return m_server.isBuiltIn; }
    const PacsServer &server() const { return m_server; }
    void setServer(const PacsServer &server, bool active);
    void restyle(const AppTheme &theme) override;

Q_SIGNALS:
    void activateChosen();
    void settingsChosen();

private:
    void markActive(bool active);
    void fillMenu();

    AppTheme m_theme;
    PacsServer m_server;
    bool m_active = false;
    GlyphView *m_badge;
    QHBoxLayout *m_titleRow;
    ElidedLabel *m_name;
    QLabel *m_chip = nullptr;
    ElidedLabel *m_subtitle;
    QToolButton *m_menuButton;
    QMenu *m_menu;
    QList<HomePage::MenuEntry> m_entries;
};

// A recent file: a document icon, the file's name, how long ago it was
// opened, and a chevron.
class RecentFileTile : public HomeTile {
    Q_OBJECT
public:
    RecentFileTile(const RecentFile &file, const AppTheme &theme, QWidget *parent);

    void setFile(const RecentFile &file, const QDateTime &now);
    void restyle(const AppTheme &theme) override;

private:
    GlyphView *m_document;
    ElidedLabel *m_name;
    QLabel *m_when;
    GlyphView *m_chevron;
};

// What a list shows when it is empty: an icon of size 48 above a line of text,
// and optionally a button, on a card.
class EmptyListCard : public CardFrame {
    Q_OBJECT
public:
    EmptyListCard(Icon glyph, const QString &text, int verticalMargin, QWidget *parent);

    void addButton(QPushButton *button);
    void restyle(const AppTheme &theme);

private:
    GlyphView *m_glyph;
    QLabel *m_text;
};

// The tiles of one list in a column, in the list's order, and its empty card
// below them. A tile that stays keeps its place in the widget tree; only the
// tiles of keys that went are deleted.
class TileColumn {
public:
    TileColumn(QVBoxLayout *layout, EmptyListCard *emptyCard, QWidget *tabAfter);

    HomeTile *tile(const QString &key) const;
    QList<HomeTile *> tiles() const;
    // The column becomes these tiles in this order, and Tab follows that order;
    // the empty card shows when asked.
    void setTiles(const QList<HomeTile *> &tiles, bool showEmptyCard);
    // A tile dismissed by the user leaves at once.
    void drop(HomeTile *tile);
    void restyle(const AppTheme &theme);

private:
    QVBoxLayout *m_layout;
    EmptyListCard *m_emptyCard;
    QWidget *m_tabAfter;
    QList<QPointer<HomeTile>> m_tiles;
};
