#pragma once

// Paints a local file's row from its model's roles: the card (tinted when
// selected, lit under the mouse), the file's icon or in selection mode the
// checkbox, the title in at most two lines with the badges after it, the
// path below the folder, and outside selection mode the three-dot button.
// Its size comes from the same layout the painting uses.

#include "pages/gallery/kit/row_delegate.h"
#include "shell/app_theme.h"

#include <QRect>
#include <QStringList>

class LocalFileDelegate : public RowDelegate {
    Q_OBJECT
public:
    // The places of a row's parts within the row's rectangle.
    struct Parts {
        QRect card;      // with its shadow's margins
        QRect leading;   // the icon, or the checkbox in selection mode
        QRect checkbox;  // in selection mode, else empty
        QRect title;
        QStringList titleLines;  // at most two, the second cut with an ellipsis
        QRect localBadge;  // each badge empty when the file has none
        QRect gspsBadge;
        QRect subtitle;
        QRect menu;  // the three-dot button, outside selection mode
    };
    enum class Part { None, Row, Checkbox, Menu, LocalBadge, GspsBadge };

    LocalFileDelegate(const AppTheme &theme, QObject *parent = nullptr);
    void setTheme(const AppTheme &theme) { m_theme = theme; }

    // The option gives the style and the font the checkbox is measured in.
    static Parts parts(const QModelIndex &index, const QStyleOptionViewItem &option);
    static int height(const QModelIndex &index, int width, const QStyleOptionViewItem &option);
    static Part partAt(const Parts &at, const QPoint &pos);
    static QString toolTip(Part part);

    int partUnder(const QModelIndex &index, const QStyleOptionViewItem &option, const QPoint &pos) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private:
    AppTheme m_theme;
};
