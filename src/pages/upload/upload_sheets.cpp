/*
 * Builds the contents of a picker bottom sheet, shows it and hands back its answer. The header
 * holds the title and one button, either "New Study" or "Cancel". Below the divider comes one of
 * three things: an indeterminate bar while loading, the empty text when there are no rows, or a
 * list view whose model copies each row's title, subtitle, selection and position. PickerDelegate
 * paints those rows. A click on a row closes the enclosing BottomSheet with the row's position,
 * and the header button closes it with the newStudy text or an empty variant. chosenRow turns that
 * answer back into a position.
 */
#include "pages/upload/upload_sheets.h"

#include "shell/drag_scroll.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/bottom_sheet.h"
#include "shell/icons.h"
#include "shell/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {
// Custom item roles start above Qt::UserRole. Qt::DisplayRole still carries the title, so only the
// subtitle, the selected flag and the row's position in PickerSheet::rows need roles of their own.
enum Role { SubtitleRole = Qt::UserRole + 1, SelectedRole, RowRole };

// An avatar, the title and the line below it; the selected row tinted.
// Drawn as plain text: the values come from the PACS.
class PickerDelegate : public QStyledItemDelegate {
public:
    PickerDelegate(QObject *parent, const AppTheme &theme, Icon avatar)
        : QStyledItemDelegate(parent), m_theme(theme), m_avatar(avatar)
    {
    }

    // Every row is 60 pixels tall whatever its text, which matches setUniformItemSizes on the
    // list; the width of 200 is only a hint, because a list view stretches its items across the
    // viewport.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {200, 60}; }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The painter is shared by every row the view paints, so the font, pen, brush and render
        // hints set below are undone by restore() at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const bool selected = index.data(SelectedRole).toBool();
        // Selection comes from SelectedRole rather than the view's selection, which is turned off.
        // A selected row gets the primary colour at alpha 36; any other row under the mouse gets
        // the text colour at alpha 14, which needs the list's mouse tracking.
        if (selected) {
            QColor tint = m_theme.primary();
            tint.setAlpha(36);
            p->fillRect(r, tint);
        } else if (option.state & QStyle::State_MouseOver) {
            QColor hover = m_theme.primaryText();
            hover.setAlpha(14);
            p->fillRect(r, hover);
        }
        // A 40-pixel disc 12 pixels from the left, centred vertically: in a 60-pixel row its top
        // is (60 - 40) / 2 = 10 pixels down. It is fully opaque when selected and faint (alpha 40)
        // otherwise.
        const QRect avatar(r.left() + 12, r.top() + (r.height() - 40) / 2, 40, 40);
        QColor disc = m_theme.primary();
        disc.setAlpha(selected ? 255 : 40);
        p->setPen(Qt::NoPen);
        p->setBrush(disc);
        p->drawEllipse(avatar);
        // The 24-pixel icon sits 8 pixels inside the 40-pixel disc, which centres it because (40 -
        // 24) / 2 = 8. It is white on the solid disc of a selected row and primary-coloured on the
        // faint one.
        p->drawPixmap(avatar.left() + 8, avatar.top() + 8,
                      Icons::pixmap(m_avatar, selected ? QColor(Qt::white) : m_theme.primary(), 24));

        // QRect::right() is left + width - 1, so the text starts at r.left() + 12 + 39 + 14 =
        // r.left() + 65. The title band spans rows 10 to 32 and the subtitle band 32 to 50, and
        // both stop 12 pixels short of the right edge. Each line is elided with a trailing
        // ellipsis to fit its band.
        const int left = avatar.right() + 14;
        const QRect titleRect(left, r.top() + 10, r.right() - left - 12, 22);
        const QRect subRect(left, r.top() + 32, r.right() - left - 12, 18);
        QFont title = option.font;
        title.setPointSizeF(title.pointSizeF() * 1.05);
        title.setBold(selected);
        p->setFont(title);
        p->setPen(m_theme.primaryText());
        p->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    p->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
        QFont sub = option.font;
        sub.setPointSizeF(sub.pointSizeF() * 0.9);
        p->setFont(sub);
        p->setPen(m_theme.secondaryText());
        p->drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    p->fontMetrics().elidedText(index.data(SubtitleRole).toString(), Qt::ElideRight, subRect.width()));
        p->restore();
    }

private:
    AppTheme m_theme;
    Icon m_avatar;
};
}  // namespace

std::optional<int> PickerSheet::chosenRow(const QVariant &answer)
{
    // Only an int is a row: a row click closes the sheet with the RowRole value, which is an int.
    // The "New Study" button answers a QString and Cancel answers an empty QVariant, so both give
    // nullopt. For example, clicking the third row answers QVariant(2), which gives 2.
    if (answer.typeId() != QMetaType::Int) return std::nullopt;
    return answer.toInt();
}

QCoro::Task<QVariant> showPickerSheet(QWidget *context, PickerSheet sheet)
{
    const AppTheme theme = AppTheme::of(context);
    // The content is built without a parent and given to showBottomSheet at the end. Child widgets
    // and the model take it as their parent.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pickerSheet"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    QLabel *title = plainLabel(sheet.title, content);
    title->setObjectName(QStringLiteral("pickerTitle"));
    applyTextStyle(title, theme.titleMedium());
    header->addWidget(title, 1);
    // The same button serves both modes. Its text, object name and the add icon depend on
    // withNewStudy, and the click handler below decides the answer from the same flag.
    auto *action = new QPushButton(sheet.withNewStudy ? QStringLiteral("New Study") : QStringLiteral("Cancel"), content);
    action->setObjectName(sheet.withNewStudy ? QStringLiteral("newStudyButton") : QStringLiteral("cancelButton"));
    action->setFlat(true);
    action->setCursor(Qt::PointingHandCursor);
    if (sheet.withNewStudy) action->setIcon(Icons::icon(Icon::Add, theme.primary(), 18));
    header->addWidget(action);
    layout->addLayout(header);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    AppStyle::setLook(divider, "sheetDivider");
    layout->addWidget(divider);

    QListView *list = nullptr;
    // While loading, the rows and the empty text are ignored. A 0..0 range makes the bar
    // indeterminate, and the stretches on both sides centre it vertically.
    if (sheet.loading) {
        auto *spinner = new QProgressBar(content);
        spinner->setObjectName(QStringLiteral("pickerSpinner"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(120, 6);
        layout->addStretch(1);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    } else if (sheet.rows.isEmpty()) {
        QLabel *empty = plainLabel(sheet.emptyText, content);
        empty->setObjectName(QStringLiteral("pickerEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        applyTextStyle(empty, TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()));
        layout->addWidget(empty, 1);
    } else {
        // The model holds copies of the rows. RowRole keeps each item's position in sheet.rows,
        // and that value is what a click answers.
        auto *model = new QStandardItemModel(content);
        for (int i = 0; i < sheet.rows.size(); ++i) {
            const PickerRow &row = sheet.rows.at(i);
            auto *item = new QStandardItem(row.title);
            item->setData(row.subtitle, SubtitleRole);
            item->setData(row.selected, SelectedRole);
            item->setData(i, RowRole);
            item->setEditable(false);
            model->appendRow(item);
        }
        list = new QListView(content);
        enableDragScrolling(list);
        list->setObjectName(QStringLiteral("pickerList"));
        list->setModel(model);
        // Uniform sizes let the view skip measuring each of a long list's items. NoSelection keeps
        // the view's own highlight off, since the delegate tints by SelectedRole, and mouse
        // tracking supplies the hover state the delegate paints.
        list->setUniformItemSizes(true);
        list->setFrameShape(QFrame::NoFrame);
        list->setMouseTracking(true);
        list->setSelectionMode(QAbstractItemView::NoSelection);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
        list->setItemDelegate(new PickerDelegate(list, theme,
                                                 sheet.avatar == PickerSheet::Avatar::Person ? Icon::Person
                                                                                             : Icon::Folder));
        layout->addWidget(list, 1);
    }

    const bool newStudy = sheet.withNewStudy;
    // BottomSheet::of finds the sheet that currently holds the button. If there is none, the click
    // does nothing.
    QObject::connect(action, &QPushButton::clicked, action, [action, newStudy] {
        if (BottomSheet *bottom = BottomSheet::of(action))
            bottom->close(newStudy ? QVariant(QString::fromLatin1(PickerSheet::newStudy)) : QVariant());
    });
    if (list)
        QObject::connect(list, &QListView::clicked, list, [list](const QModelIndex &index) {
            // Closes with the clicked item's RowRole value, which is its position in sheet.rows,
            // not the model index.
            if (BottomSheet *bottom = BottomSheet::of(list)) bottom->close(index.data(RowRole));
        });
    const SheetDrag drag{0.5, 0.3, 0.8};
    // The coroutine resumes when the sheet closes and returns whatever value it was closed with.
    const QVariant result = co_await showBottomSheet(context, content, drag);
    co_return result;
}
