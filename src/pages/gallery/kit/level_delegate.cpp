/*
 * Lays out and paints one browser row, deriving each part's rectangle from the row's rectangle,
 * the level's side widths and the model's facts. parts() is the one layout routine: paint draws
 * into its rectangles, and partAt hit-tests against the same rectangles, which partUnder and
 * helpEvent use. The vertical room it takes off the row matches what rowHeight adds, so the
 * content is exactly as tall as the middle measured there. The swipe row and offset only shift how
 * paint draws that one row.
 */
#include "pages/gallery/kit/level_delegate.h"

#include "pages/gallery/gallery_formatters.h"
#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/pacs_facts.h"
#include "shell/card_widgets.h"
#include "shell/icons.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr int badgeSize = 16;
constexpr int badgeGap = 6;
constexpr int buttonSize = 30;
constexpr int buttonIcon = 18;
constexpr int lineGap = 4;  // between the title, the state line and the facts

// Series rows fall through to 44 by 32, matching the series level's leadingWidth of 44, just as 40
// and 24 match the patients' and studies' widths.
QSize leadingSize(LevelModel::Kind kind)
{
    switch (kind) {
    case LevelModel::Kind::Patients: return {40, 40};
    case LevelModel::Kind::Studies: return {24, 24};
    case LevelModel::Kind::Series: break;
    }
    return {44, 32};
}

}  // namespace

LevelDelegate::LevelDelegate(QObject *parent) : RowDelegate(parent) {}

LevelDelegate::Parts LevelDelegate::parts(const LevelModel &model, int row, const QRect &rect)
{
    const LevelGeometry::Level &level = model.level();
    const LevelModel::Kind kind = model.kind();
    Parts at;
    using namespace LevelGeometry;
    // Half the row gap is taken off the top and the bottom, so neighbouring cards end up rowGap
    // apart.
    at.swipe = rect.adjusted(listInset, rowGap / 2, -listInset, -rowGap / 2);
    // Inside the card's shadow margins and its padding.
    const QRect content = at.swipe.adjusted(cardMarginsH / 2 + rowPaddingH, 1 + rowPaddingV,
                                            -(cardMarginsH / 2 + rowPaddingH), -(cardMarginsV - 1 + rowPaddingV));
    // Vertically, content loses 11 above and 13 below, plus the 6 of the gap: 30 in all. That is
    // the 2 * rowPaddingV + cardMarginsV + rowGap that rowHeight adds.
    at.leading = centredIn(content.left(), content, leadingSize(kind));
    const int trailingLeft = content.left() + content.width() - level.trailingWidth;
    if (kind == LevelModel::Kind::Series) {
        // The two buttons one above the other, the spare height spread
        // evenly above, between and below them.
        const int gap = std::max(0, content.height() - 2 * buttonSize) / 3;
        // With content 80 high: gap = (80 - 60) / 3 = 6, so save starts at top + 6 and view at top
        // + 42, leaving 8 below.
        at.save = QRect(trailingLeft, content.top() + gap, buttonSize, buttonSize);
        at.view = QRect(trailingLeft, at.save.bottom() + 1 + gap, buttonSize, buttonSize);
    } else {
        at.chevron = centredIn(trailingLeft, content, {20, 20});
    }

    // The text's width comes from factsWidth, the same function rowHeight uses to measure the
    // facts.
    const int left = content.left() + level.leadingWidth + innerSpacing;
    const int width = factsWidth(level, rect.width());
    const QFontMetrics title(titleFont());
    const QFontMetrics fact(factFont());
    const bool stateLine = kind == LevelModel::Kind::Series && model.series(row).isPresentationState;
    const QList<PacsFact> facts = model.facts(row);
    const int titleHeight = title.height();
    const int stateHeight = stateLine ? fact.height() : 0;
    const int factsHeight = facts.isEmpty() ? 0 : PacsFacts::measure(facts, fact, width);
    const int needed = titleHeight + (stateLine ? lineGap + stateHeight : 0) + (facts.isEmpty() ? 0 : lineGap + factsHeight);
    const int spare = std::max(0, content.height() - needed);
    if (!stateLine && facts.isEmpty()) {
        // A title alone sits in the middle.
        at.title = QRect(left, content.top() + spare / 2, width, titleHeight);
    } else {
        // The title on top; the lines below it share what is left.
        at.title = QRect(left, content.top(), width, titleHeight);
        int y = at.title.bottom() + 1 + lineGap;
        if (stateLine) {
            // When facts follow, the state line takes half the spare height and the facts rect
            // runs to the content's bottom. Without facts, the state line takes all of the spare
            // height.
            const int extra = facts.isEmpty() ? spare : spare / 2;
            at.stateLine = QRect(left, y, width, stateHeight + extra);
            y = at.stateLine.bottom() + 1 + lineGap;
        }
        // The facts rect is never shorter than the measured facts.
        if (!facts.isEmpty()) at.facts = QRect(left, y, width, std::max(factsHeight, content.bottom() + 1 - y));
    }
    // The badge is cut from the title's right end, making the title 22 narrower, and is centred on
    // the title's height.
    if (kind == LevelModel::Kind::Studies && model.study(row).hasPresentationStates) {
        at.title.setWidth(width - badgeGap - badgeSize);
        at.badge = QRect(at.title.right() + 1 + badgeGap, at.title.top() + (titleHeight - badgeSize) / 2, badgeSize,
                         badgeSize);
    }
    return at;
}

LevelDelegate::Part LevelDelegate::partAt(const LevelModel &model, int row, const QRect &rect, const QPoint &pos)
{
    const Parts at = parts(model, row, rect);
    // The buttons and the badge lie inside the swipe area, so they are tested first. An empty rect
    // contains no point, so rows without them fall through to Row.
    if (at.save.contains(pos)) return Part::Save;
    if (at.view.contains(pos)) return Part::View;
    if (at.badge.contains(pos)) return Part::Badge;
    return at.swipe.contains(pos) ? Part::Row : Part::None;
}

int LevelDelegate::partUnder(const QModelIndex &index, const QStyleOptionViewItem &option, const QPoint &pos) const
{
    const auto *model = qobject_cast<const LevelModel *>(index.model());
    return model ? int(partAt(*model, index.row(), option.rect, pos)) : int(Part::None);
}

QString LevelDelegate::toolTip(const LevelModel &model, int row, Part part)
{
    switch (part) {
    case Part::Badge: return model.data(model.index(row), LevelModel::BadgeRole).toString();
    case Part::Save: return QStringLiteral("Save locally");
    case Part::View: return QStringLiteral("View");
    case Part::None:
    case Part::Row: break;
    }
    return {};
}

QSize LevelDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const LevelModel *>(index.model());
    const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
    if (!model || !view) return {};
    // The hint's width is the viewport's, and the model measures the row's height at that same
    // width.
    const int width = view->viewport()->width();
    return {width, model->height(index.row(), width)};
}

void LevelDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const LevelModel *>(index.model());
    if (!model) return;
    const int row = index.row();
    const AppTheme &theme = model->theme();
    const Parts at = parts(*model, row, option.rect);
    // The clip, translation, pens and fonts set below are undone by restore, so nothing leaks into
    // the next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    // A row being swiped slides over the red background, within its place.
    const int offset = row == m_swipeRow ? qRound(m_swipeOffset) : 0;
    // Only a leftward offset is drawn. The background is painted unshifted inside the clip, then
    // the translation moves the card and everything after it over that background.
    if (offset < 0) {
        p->setClipRect(at.swipe);
        CardPaint::swipeBackground(*p, at.swipe);
        p->translate(offset, 0);
    }

    paintCard(*p, option, theme, row, at.swipe, index.data(LevelModel::SelectedRole).toBool());

    switch (model->kind()) {
    case LevelModel::Kind::Patients: {
        const GalleryFormat::SexColours colours = GalleryFormat::sexColours(model->patient(row).sex, theme.primary());
        p->setPen(Qt::NoPen);
        p->setBrush(colours.circle);
        p->drawEllipse(QRectF(at.leading));
        QRectF glyph(0, 0, 22, 22);
        glyph.moveCenter(QRectF(at.leading).center());
        Icons::paint(*p, glyph, index.data(LevelModel::AvatarRole).value<Icon>(), colours.icon);
        break;
    }
    case LevelModel::Kind::Studies: Icons::paint(*p, QRectF(at.leading), Icon::Folder, theme.primary()); break;
    case LevelModel::Kind::Series: {
        const QColor colour = GalleryFormat::_modalityColor(model->series(row).modality);
        QColor faint = colour;
        faint.setAlphaF(0.15);
        QPainterPath box;
        box.addRoundedRect(QRectF(at.leading), 8, 8);
        p->fillPath(box, faint);
        p->setFont(GalleryStyle::rowFont(12, 700));
        p->setPen(colour);
        p->drawText(at.leading, Qt::AlignCenter, index.data(LevelModel::ModalityRole).toString());
        break;
    }
    }

    // Plain text throughout: the values come from the PACS.
    p->setFont(LevelGeometry::titleFont());
    p->setPen(theme.primaryText());
    p->drawText(at.title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                p->fontMetrics().elidedText(index.data(LevelModel::TitleRole).toString(), Qt::ElideRight,
                                            at.title.width()));
    if (!at.badge.isNull()) Icons::paint(*p, QRectF(at.badge), Icon::Document, GalleryFormat::materialLightBlue);
    if (!at.stateLine.isNull()) {
        QFont italic = LevelGeometry::factFont();
        italic.setItalic(true);
        p->setFont(italic);
        p->setPen(GalleryFormat::materialLightBlue);
        p->drawText(at.stateLine, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    index.data(LevelModel::PresentationStateRole).toString());
    }
    if (!at.facts.isNull()) {
        p->setFont(LevelGeometry::factFont());
        PacsFacts::paint(*p, at.facts, model->facts(row));
    }
    if (!at.chevron.isNull()) Icons::paint(*p, QRectF(at.chevron), Icon::ChevronRight, theme.secondaryText());
    // Patients and studies have null save and view rects, so the loop draws nothing for them. For
    // a series, each 18 glyph is centred in its 30 button.
    for (const auto &[rect, glyph] : {std::pair{at.save, Icon::Download}, std::pair{at.view, Icon::Eye}}) {
        if (rect.isNull()) continue;
        const QRect icon(rect.left() + (rect.width() - buttonIcon) / 2, rect.top() + (rect.height() - buttonIcon) / 2,
                         buttonIcon, buttonIcon);
        p->drawPixmap(icon, Icons::pixmap(glyph, theme.primary(), buttonIcon));
    }
    p->restore();
}

bool LevelDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                              const QModelIndex &index)
{
    const auto *model = qobject_cast<const LevelModel *>(index.model());
    if (!model || event->type() != QEvent::ToolTip) return RowDelegate::helpEvent(event, view, option, index);
    // The tooltip is whatever toolTip returns for the part under the pointer, possibly empty; the
    // event counts as handled either way.
    showToolTip(*event, view, toolTip(*model, index.row(), partAt(*model, index.row(), option.rect, event->pos())));
    return true;
}
