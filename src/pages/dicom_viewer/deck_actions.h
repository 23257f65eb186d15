#pragma once

// The deck of large action tiles that the viewer shows under a tabletop
// fold, and the menu rows that the deck's and the app bar's menus share.
// Stateless views: the page hands them new actions on every build.

#include "shell/icons.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QMenu;

struct DeckAction {
    Icon icon;
    QString label;
    std::function<void()> onTap;  // none: shown disabled
    bool active = false;
};

enum class DeckForm { labelled, icons, menu };

// 76 x 60: icon over its label, tinted amber while active.
class LabelledTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int tileWidth = 76;
    static constexpr int tileHeight = 60;
    explicit LabelledTile(DeckAction action, QWidget *parent = nullptr);
    const DeckAction &action() const { return m_action; }
    QColor color() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DeckAction m_action;
};

// 48 x 48: an icon button with the label as tooltip.
class IconTile : public QToolButton {
    Q_OBJECT
public:
    static constexpr int tileSize = 48;
    explicit IconTile(DeckAction action, QWidget *parent = nullptr);
    const DeckAction &action() const { return m_action; }
    QColor color() const;

private:
    DeckAction m_action;
};

// One item of a command menu: an optional icon and the text, both in its
// colour; choosing it closes the menu, then runs the callback.
class CommandMenuRow : public QWidget {
    Q_OBJECT
public:
    CommandMenuRow(const std::optional<Icon> &icon, const QString &text, QColor color,
                   std::function<void()> onChosen, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QColor color() const { return m_color; }
    bool hasIcon() const { return m_hasIcon; }
    // Only an item with a callback can be chosen.
    bool choosable() const { return bool(m_onChosen); }
    // What a click does.
    void choose();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_text;
    QColor m_color;
    QPixmap m_icon;
    bool m_hasIcon = false;
    bool m_hover = false;
    std::function<void()> m_onChosen;
};

// A popup menu on the viewer's dark grey surface (0xFF424242), deleted when closed.
QMenu *newCommandMenu(QWidget *parent, const QString &objectName);
CommandMenuRow *addCommandRow(QMenu *menu, const std::optional<Icon> &icon, const QString &text, QColor color,
                              std::function<void()> onChosen);
// The rows of a command menu, in order.
QList<CommandMenuRow *> commandRows(const QMenu *menu);

class DeckActionPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 4;
    explicit DeckActionPanel(QWidget *parent = nullptr);

    void setActions(QList<DeckAction> actions);
    const QList<DeckAction> &actions() const { return m_actions; }

    static DeckForm formFor(qsizetype count, QSizeF size);
    // Tiles of w x h fit when at least one goes in a row and the rows fit the height.
    static bool fits(qsizetype count, QSizeF size, double w, double h);
    // The menu form's icon tiles: clamp(floor((W + 4) / 52) - 1, 0, count).
    static qsizetype menuRowVisible(qsizetype count, double width);

    DeckForm form() const { return m_form; }
    // The More button of the menu form, while it shows.
    QToolButton *moreButton() const { return m_more; }
    QMenu *openMenu() const { return m_menu; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void _grid(const QList<QWidget *> &tiles, QSize tile);
    void _menuRow();
    void showMoreMenu(qsizetype from);

    QList<DeckAction> m_actions;
    QList<QWidget *> m_tiles;
    QPointer<QToolButton> m_more;
    QPointer<QMenu> m_menu;
    DeckForm m_form = DeckForm::labelled;
};
