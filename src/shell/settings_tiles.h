#pragma once

// The list rows of the settings pages: a tile with a leading glyph, a title,
// a subtitle and a trailing control, and a section with its title and divider.

#include <QColor>
#include <QFrame>
#include <QMenu>
#include <QString>

#include "shell/toggle_switch.h"

class Clickable;
class QLabel;
class QVBoxLayout;

class SettingsTile : public QFrame {
    Q_OBJECT
public:
    SettingsTile(const QString &glyph, const QString &title, const QString &subtitle, QWidget *parent = nullptr);

    QString title() const;
    QString subtitle() const;
    // An empty subtitle hides its line.
    void setSubtitle(const QString &subtitle);
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }
    QLabel *glyphLabel() const { return m_glyph; }
    // A widget after the texts (chevron, switch, menu button, text button).
    void setTrailing(QWidget *widget);
    // A widget right after the title (badge, lock).
    void addTitleExtra(QWidget *widget);
    // Tiles with an action show a pointing hand and answer clicks.
    void setTappable(bool tappable);
    bool tappable() const { return m_tappable; }
    void setGlyphColour(const QColor &colour);
    // The theme's colours and fonts again: texts as the enabled state has
    // them, the glyph in the secondary colour (the owner recolours its own).
    void restyle();

Q_SIGNALS:
    void tapped();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QLabel *m_glyph = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QWidget *m_titleRow = nullptr;
    QWidget *m_trailing = nullptr;
    Clickable *m_click = nullptr;
    bool m_tappable = false;
    bool m_hover = false;

    void restyleTexts();
};

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    SettingsSection(const QString &title, QWidget *parent = nullptr);
    QString title() const;
    void addTile(QWidget *tile);
    void restyle();

private:
    QLabel *m_title = nullptr;
    QFrame *m_divider = nullptr;
    QVBoxLayout *m_tiles = nullptr;
};

// A menu whose entries with the data "delete" are written in red; a style
// sheet cannot pick out one entry of a menu.
class ServerMenu : public QMenu {
public:
    static inline const QColor destructiveColour = QColor::fromRgba(0xFFF44336);
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};

// A right-pointing chevron and a small "open in new" mark, as trailing glyphs.
QLabel *chevronLabel(QWidget *parent);
QLabel *openInNewLabel(QWidget *parent);
// A small padlock in the colour, size logical pixels high.
QLabel *lockIcon(const QColor &colour, int size, QWidget *parent);
void setLockColour(QLabel *lock, const QColor &colour);
