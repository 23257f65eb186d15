/*
 * Lays out and paints one local file's card row from its model's roles, and tells which part of a
 * row lies under a point. across() works out the middle column and the title's wrapped lines for a
 * width; parts() turns that into rectangles inside option.rect, and height() uses the same
 * across(), so a row's size always fits what paint() draws. partAt() maps a point to a part
 * through those rectangles, serving both partUnder() and the tooltip in helpEvent(). The checkbox
 * and the three-dot button are drawn through the style with no widget, and icon pixmaps are cached
 * in QPixmapCache.
 */
#include "pages/gallery/local/local_file_delegate.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/local/local_file_model.h"
#include "shell/icons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTextLayout>

#include <algorithm>

namespace {
// The colour of the pen pixmap painted as the local badge.
const QColor amber = QColor::fromRgba(0xFFFFC107);

constexpr int rowInsetH = 12;  // the list's side margins
constexpr int rowGapV = 3;     // above and below each card
// The card's shadow margins: left, top, right, bottom.
constexpr int shadowH = 2;
constexpr int shadowTop = 1;
constexpr int shadowBottom = 3;
constexpr int cardPaddingH = 12;
constexpr int cardPaddingV = 10;
// The leading column's width: the icon pixmap's size, the checkbox's width and the least height of
// a row's content.
constexpr int leadingWidth = 28;
// Side of the three-dot button's square, which takes room only outside selection mode.
constexpr int trailingWidth = 32;
constexpr int spacing = 12;  // between the leading side, the middle and the button
constexpr int badgeSize = 16;
constexpr int badgeGap = 4;
constexpr int subtitleGap = 8;  // between the title's lines and the subtitle

// These fonts serve both the measuring in across() and height() and the painting, so a change here
// moves a row's height and its paint together.
QFont titleFont()
{
    return GalleryStyle::rowFont(15, 500);
}

QFont subtitleFont()
{
    return GalleryStyle::rowFont(12, 400);
}

// The title's text in at most two lines, the second cut with an ellipsis.
QStringList twoLines(const QString &text, const QFont &font, int width)
{
    // At most two lines are laid out. The first ends where the layout breaks at the width; the
    // second takes all the text left from its start and is elided to the width, so text three
    // lines long still shows as two.
    QStringList lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The break depends on this width; a zero or negative width is raised to 1 so a line can
        // still be made.
        line.setLineWidth(std::max(1, width));
        if (lines.size() == 1) {
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, std::max(1, width));
            break;
        }
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // If the layout made no line, the result still holds one empty line, so a row always measures
    // at least one title line.
    if (lines.isEmpty()) lines << QString();
    return lines;
}

// What a row shows across its width: the middle column's place and the
// title's width and lines. The title is as wide as its text, narrower
// when the badges after it would not fit.
struct Across {
    int middleLeft = 0;  // from the row's left
    int middleWidth = 0;
    int titleWidth = 0;
    QStringList lines;
};

Across across(const QModelIndex &index, int width)
{
    const bool selecting = index.data(LocalFileModel::SelectionModeRole).toBool();
    const int badges = int(index.data(LocalFileModel::LocalBadgeRole).toBool()) +
                       int(index.data(LocalFileModel::GspsBadgeRole).toBool());
    const QString title = index.data(LocalFileModel::DisplayNameRole).toString();
    // The width inside the card's padding on both sides is 2 × (12 + 2 + 12) = 52 less than the
    // row, so a 400-pixel row leaves 348.
    const int content = width - 2 * (rowInsetH + shadowH + cardPaddingH);
    Across a;
    a.middleLeft = rowInsetH + shadowH + cardPaddingH + leadingWidth + spacing;
    // The middle loses the leading column and its gap, and outside selection mode the button and
    // its gap too: 348 − 40 − 44 = 264, or 308 while selecting.
    a.middleWidth = std::max(0, content - leadingWidth - spacing - (selecting ? 0 : spacing + trailingWidth));
    const QFontMetrics metrics(titleFont());
    // The title is its text's advance plus 2, capped so the badges after it still fit: with both
    // badges and a 264 middle the cap is 264 − 2 × 20 = 224. Both bounds stay at 1 or more, so the
    // lower bound never exceeds the upper.
    a.titleWidth = std::clamp(metrics.horizontalAdvance(title) + 2, 1,
                              std::max(1, a.middleWidth - badges * (badgeSize + badgeGap)));
    // Wrapping at titleWidth means a title cut short by badges takes a second line, which height()
    // then counts.
    a.lines = twoLines(title, titleFont(), a.titleWidth);
    return a;
}

// The taller of the text column (the title lines, the 8-pixel gap and one subtitle line) and the
// 28-pixel leading column.
int contentHeight(int lines)
{
    const int text = lines * QFontMetrics(titleFont()).height() + subtitleGap + QFontMetrics(subtitleFont()).height();
    return std::max(leadingWidth, text);
}

// What the checkbox of a row is painted with, as a QCheckBox without text
// is: the list's style and font. The style is asked without the list: a
// style sheet's style measures and draws an item view's indicators its own
// way, unlike a checkbox's.
QStyleOptionButton checkboxOption(const QStyleOptionViewItem &option, bool checked, bool hovered)
{
    QStyleOptionButton box;
    // Only the enabled and active bits of the item's state carry over; its selected and focus bits
    // never reach the box.
    box.state = option.state & (QStyle::State_Enabled | QStyle::State_Active);
    box.state |= checked ? QStyle::State_On : QStyle::State_Off;
    if (hovered) box.state |= QStyle::State_MouseOver;
    box.direction = option.direction;
    box.palette = option.palette;
    box.fontMetrics = option.fontMetrics;
    return box;
}

// The item view's style when the option names a widget, otherwise the application's.
const QStyle *styleOf(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

// An icon's pixmap, made once for its colour and size: a row paints two.
QPixmap iconPixmap(Icon icon, const QColor &color, int size)
{
    // The key holds the icon, the colour's RGBA in hex, the size and the application's device
    // pixel ratio, so a change in any of them makes a new pixmap rather than reusing one drawn for
    // other values.
    const QString key =
        QStringLiteral("localIcon:%1:%2:%3:%4").arg(int(icon)).arg(color.rgba(), 0, 16).arg(size).arg(qApp->devicePixelRatio());
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = Icons::pixmap(icon, color, size);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

// The size the style gives a checkbox with empty text, measured unchecked and unhovered; parts()
// uses only its height.
QSize checkboxSize(const QStyleOptionViewItem &option)
{
    const QStyle *style = styleOf(option);
    const QStyleOptionButton box = checkboxOption(option, false, false);
    const QSize text =
        style->itemTextRect(option.fontMetrics, QRect(), Qt::TextShowMnemonic, false, QString()).size();
    return style->sizeFromContents(QStyle::CT_CheckBox, &box, text, nullptr);
}

}  // namespace

LocalFileDelegate::LocalFileDelegate(const AppTheme &theme, QObject *parent) : RowDelegate(parent), m_theme(theme) {}

LocalFileDelegate::Parts LocalFileDelegate::parts(const QModelIndex &index, const QStyleOptionViewItem &option)
{
    const QRect &rect = option.rect;
    const bool selecting = index.data(LocalFileModel::SelectionModeRole).toBool();
    const Across a = across(index, rect.width());
    Parts at;
    // The card is the row less 12 pixels on each side and 3 above and below; its rectangle
    // includes the shadow margins.
    at.card = rect.adjusted(rowInsetH, rowGapV, -rowInsetH, -rowGapV);
    // The content lies inside the shadow and the padding: 14 in from each side, 11 from the top
    // and 13 from the bottom.
    const QRect content = at.card.adjusted(shadowH + cardPaddingH, shadowTop + cardPaddingV, -(shadowH + cardPaddingH),
                                           -(shadowBottom + cardPaddingV));
    if (selecting) {
        at.checkbox = centredIn(content.left(), content, {leadingWidth, checkboxSize(option).height()});
        // In selection mode the leading rectangle is the checkbox's, and no menu rectangle is set,
        // so partAt() never returns Menu then.
        at.leading = at.checkbox;
    } else {
        at.leading = centredIn(content.left(), content, {leadingWidth, leadingWidth});
        // QRect's right() is left + width − 1, hence the + 1 before the button's width is taken
        // off, leaving the button flush with the content's right edge.
        at.menu = centredIn(content.right() + 1 - trailingWidth, content, {trailingWidth, trailingWidth});
    }
    const int left = rect.left() + a.middleLeft;
    at.titleLines = a.lines;
    at.title = QRect(left, content.top(), a.titleWidth, int(a.lines.size()) * QFontMetrics(titleFont()).height());
    // Badges start 4 pixels after the title's right edge, the local badge first; the GSPS badge
    // takes the first slot when the local one is absent.
    int badge = at.title.right() + 1 + badgeGap;
    if (index.data(LocalFileModel::LocalBadgeRole).toBool()) {
        at.localBadge = QRect(badge, content.top(), badgeSize, badgeSize);
        badge += badgeSize + badgeGap;
    }
    if (index.data(LocalFileModel::GspsBadgeRole).toBool()) at.gspsBadge = QRect(badge, content.top(), badgeSize, badgeSize);
    const int subtitleHeight = QFontMetrics(subtitleFont()).height();
    // The subtitle is pinned to the content's bottom, so any extra height falls between the title
    // and the subtitle.
    at.subtitle = QRect(left, content.bottom() + 1 - subtitleHeight, a.middleWidth, subtitleHeight);
    return at;
}

int LocalFileDelegate::height(const QModelIndex &index, int width, const QStyleOptionViewItem &)
{
    // The same across() as in parts() gives the line count, so the height counts exactly the title
    // lines that will be painted. The fixed part is 2 × 3 + 1 + 3 + 2 × 10 = 30 pixels around the
    // content. The option is not read.
    const Across a = across(index, width);
    return 2 * rowGapV + shadowTop + shadowBottom + 2 * cardPaddingV + contentHeight(int(a.lines.size()));
}

LocalFileDelegate::Part LocalFileDelegate::partAt(const Parts &at, const QPoint &pos)
{
    // The small parts are tested before the card that holds them; any other point on the card is
    // Row, and a point in the gaps around the card is None.
    if (at.menu.contains(pos)) return Part::Menu;
    if (at.checkbox.contains(pos)) return Part::Checkbox;
    if (at.localBadge.contains(pos)) return Part::LocalBadge;
    if (at.gspsBadge.contains(pos)) return Part::GspsBadge;
    return at.card.contains(pos) ? Part::Row : Part::None;
}

QString LocalFileDelegate::toolTip(Part part)
{
    // Only the two badges have tooltips; every other part gets an empty string.
    switch (part) {
    case Part::LocalBadge: return QStringLiteral("Local annotations");
    case Part::GspsBadge: return QStringLiteral("GSPS annotations (DICOM)");
    case Part::None:
    case Part::Row:
    case Part::Checkbox:
    case Part::Menu: break;
    }
    return {};
}

int LocalFileDelegate::partUnder(const QModelIndex &index, const QStyleOptionViewItem &option, const QPoint &pos) const
{
    // The part reaches the base class as an int.
    return int(partAt(parts(index, option), pos));
}

QSize LocalFileDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    // Without an item view in the option the hint is an invalid size; otherwise the row is the
    // viewport's full width and as tall as height() gives for that width.
    if (!view) return {};
    const int width = view->viewport()->width();
    return {width, height(index, width, option)};
}

void LocalFileDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const Parts at = parts(index, option);
    const int row = index.row();
    const QStyle *style = styleOf(option);
    p->save();

    // Each part is drawn as its widget drew itself: the card and the
    // drawn badge antialiased, the pixmaps, the text and the style's
    // controls not.
    p->setRenderHint(QPainter::Antialiasing);
    // The card is painted first so that everything else lies on top of it.
    paintCard(*p, option, m_theme, row, at.card, index.data(LocalFileModel::SelectedRole).toBool());
    if (!at.gspsBadge.isNull()) Icons::paint(*p, QRectF(at.gspsBadge), Icon::Document, GalleryFormat::materialLightBlue);
    p->setRenderHint(QPainter::Antialiasing, false);

    // A checkbox rectangle exists only in selection mode; otherwise the file's icon is drawn at
    // the leading square's top-left.
    if (!at.checkbox.isNull()) {
        QStyleOptionButton box = checkboxOption(option, index.data(LocalFileModel::SelectedRole).toBool(),
                                                isHovered(row, at.checkbox));
        box.rect = at.checkbox;
        style->drawControl(QStyle::CE_CheckBox, &box, p, nullptr);
    } else {
        p->drawPixmap(at.leading.topLeft(),
                      iconPixmap(index.data(LocalFileModel::IconRole).value<Icon>(), m_theme.primary(), leadingWidth));
    }

    // Plain text: file names come from outside.
    p->setFont(titleFont());
    p->setPen(m_theme.primaryText());
    const int lineHeight = QFontMetrics(titleFont()).height();
    // Each title line gets its own line-height slot and is drawn as a single line, since parts()
    // has already broken and elided it.
    for (int i = 0; i < at.titleLines.size(); ++i)
        p->drawText(QRect(at.title.left(), at.title.top() + i * lineHeight, at.title.width(), lineHeight),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, at.titleLines.at(i));
    if (!at.localBadge.isNull()) p->drawPixmap(at.localBadge.topLeft(), iconPixmap(Icon::Pen, amber, badgeSize));
    p->setFont(subtitleFont());
    p->setPen(m_theme.secondaryText());
    // The subtitle is elided to its rectangle in the painter's current font, the subtitle font
    // just set.
    p->drawText(at.subtitle, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                p->fontMetrics().elidedText(index.data(LocalFileModel::SubtitleRole).toString(), Qt::ElideRight,
                                            at.subtitle.width()));

    if (!at.menu.isNull()) {
        // An auto-raised tool button without its menu arrow, drawn as the
        // checkbox is, without the list.
        const bool hovered = isHovered(row, at.menu);
        QStyleOptionToolButton button;
        button.state = option.state & (QStyle::State_Enabled | QStyle::State_Active);
        button.state |= QStyle::State_AutoRaise | QStyle::State_Raised;
        if (hovered) button.state |= QStyle::State_MouseOver;
        button.direction = option.direction;
        button.palette = option.palette;
        button.fontMetrics = option.fontMetrics;
        button.font = option.font;
        button.rect = at.menu;
        button.subControls = QStyle::SC_ToolButton;
        // On hover the button is also the active sub-control, besides carrying MouseOver.
        button.activeSubControls = hovered ? QStyle::SC_ToolButton : QStyle::SC_None;
        button.toolButtonStyle = Qt::ToolButtonIconOnly;
        button.icon = Icons::scalable(Icon::MoreVert, m_theme.secondaryText());
        // The icon size is the style's button icon metric, asked without an option or a widget.
        const int icon = style->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, nullptr);
        button.iconSize = QSize(icon, icon);
        style->drawComplexControl(QStyle::CC_ToolButton, &button, p, nullptr);
    }
    // Restoring undoes the font, pen and render hints set above, so the view's painter is left as
    // it came.
    p->restore();
}

bool LocalFileDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    // Only tooltip events are handled here; every tooltip event is taken, with an empty text for
    // parts that have none.
    if (event->type() != QEvent::ToolTip) return RowDelegate::helpEvent(event, view, option, index);
    showToolTip(*event, view, toolTip(partAt(parts(index, option), event->pos())));
    return true;
}
