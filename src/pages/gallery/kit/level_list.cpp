/*
 * Wraps one level's rows view together with its empty view, optional bars above the rows, and a
 * header with back arrow, title and sort chips. The constructor builds the rows view and the empty
 * label. header() and sortChips() build their widgets on request and return them for the caller to
 * place. Until header() has run, styleHeader and setHeader do nothing. setRows keeps the current
 * row across new data by its id, and restyle pushes the theme to the empty text, the header and
 * the model.
 */
#include "pages/gallery/kit/level_list.h"

#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/gallery_views.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/level_view.h"
#include "shell/app_style.h"
#include "shell/card_widgets.h"
#include "shell/icons.h"
#include "shell/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using GalleryStyle::rowFont;

LevelList::LevelList(const LevelGeometry::Level &level, const AppTheme &theme, QWidget *parent)
    : QWidget(parent), m_level(level), m_theme(theme)
{
    setObjectName(level.column);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The model is created here and reached later through levelModel().
    m_rows = new LevelView(new LevelModel(m_level, m_theme), this);
    m_rows->setObjectName(m_level.rows);
    m_rows->setBottomPadding(LevelGeometry::bottomPadding);
    m_layout->addWidget(m_rows, 1);
    QLabel *label = plainLabel(m_level.emptyText, this);
    label->setObjectName(m_level.empty);
    label->setAlignment(Qt::AlignCenter);
    m_emptyText = label;
    // The label starts as both the empty view and the empty text that restyle colours.
    m_empty = label;
    m_layout->addWidget(m_empty, 1);
    m_empty->hide();
    // The header does not exist yet, so styleHeader returns early here.
    restyle(theme);
}

void LevelList::addBar(QWidget *bar)
{
    // Inserting at the rows' index places each bar directly above the rows, after any bars added
    // before it.
    m_layout->insertWidget(m_layout->indexOf(m_rows), bar);
}

QList<QWidget *> LevelList::sortChips(const GalleryLists::SortState &now,
                                      std::function<void(GalleryLists::SortState)> onChange)
{
    m_sort = now;
    QList<QWidget *> chips;
    for (const LevelGeometry::Chip &c : m_level.chips) {
        auto *chip = new QPushButton;
        chip->setObjectName(QStringLiteral("sortChip_") + c.key);
        chip->setCursor(Qt::PointingHandCursor);
        AppStyle::setLook(chip, "sortChip");
        // The lambda reads m_sort when the chip is clicked, not when it is built, so a tap works
        // from the latest sort given to setSort. The chips restyle only once the new state comes
        // back through setSort.
        QObject::connect(chip, &QPushButton::clicked, this, [this, onChange, key = c.key] {
            onChange(GalleryLists::afterChipTap(m_sort, key));
        });
        m_chips.append(chip);
        chips.append(chip);
    }
    styleChips();
    return chips;
}

void LevelList::setSort(const GalleryLists::SortState &now)
{
    if (now == m_sort) return;
    m_sort = now;
    styleChips();
}

void LevelList::styleChips()
{
    // Chips are paired with the level's chips by index, up to the shorter of the two lists.
    for (int i = 0; i < m_chips.size() && i < m_level.chips.size(); ++i) {
        const LevelGeometry::Chip &c = m_level.chips.at(i);
        const bool active = c.key == m_sort.key;
        QPushButton *chip = m_chips.at(i);
        // The active chip gets an up arrow when ascending, a down arrow when descending, and a
        // heavier font.
        chip->setText(active ? c.label + (m_sort.ascending ? QStringLiteral(" \u2191") : QStringLiteral(" \u2193"))
                             : c.label);
        chip->setFont(rowFont(12, active ? 600 : 400));
        AppStyle::setLookState(chip, "active", active);
    }
}

QWidget *LevelList::header(QList<QWidget *> chips, std::function<void()> onBack)
{
    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("listHeader"));
    header->setAutoFillBackground(true);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 6, 10, 6);
    row->setSpacing(6);
    // The arrow, or the gap in its place: a gap takes no spacing after it.
    m_back = GalleryViews::iconButton(Icon::ArrowBack, m_theme.primaryText(), QStringLiteral("Back"), header);
    m_back->setObjectName(QStringLiteral("levelBack"));
    QObject::connect(m_back, &QToolButton::clicked, header, [onBack] { onBack(); });
    row->addWidget(m_back);
    m_gap = new QSpacerItem(0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    row->addItem(m_gap);
    m_headerText = new ElidedLabel(QString(), header);
    m_headerText->setObjectName(QStringLiteral("headerText"));
    m_headerText->setFont(rowFont(14, 500));
    row->addWidget(m_headerText, 1);
    for (QWidget *chip : chips) row->addWidget(chip);
    m_header = header;
    styleHeader();
    // The header starts with the back arrow shown and no text.
    setHeader(true, QString());
    return header;
}

void LevelList::setHeader(bool showBackButton, const QString &text)
{
    if (!m_header) return;
    m_back->setVisible(showBackButton);
    // The 8-wide gap replaces the hidden arrow. The layout is invalidated because resizing a
    // spacer does not relayout on its own.
    m_gap->changeSize(showBackButton ? 0 : 8, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
    m_header->layout()->invalidate();
    m_headerText->setText(text);
}

void LevelList::styleHeader()
{
    if (!m_header) return;
    QPalette p = m_header->palette();
    p.setColor(QPalette::Window, m_theme.secondaryBackground());
    m_header->setPalette(p);
    m_back->setIcon(Icons::scalable(Icon::ArrowBack, m_theme.primaryText()));
    m_headerText->setColor(m_theme.primaryText());
}

template <typename Rows>
void LevelList::keepCurrent(Rows rows, std::optional<GalleryLists::Order> order)
{
    LevelModel *model = m_rows->levelModel();
    const QModelIndex current = m_rows->currentIndex();
    // The current row is remembered by its id, because its index can move under the new rows or
    // order.
    const QString id = current.isValid() ? model->id(current.row()) : QString();
    // Nothing is restored when setRows reports false or no row was current.
    if (!model->setRows(std::move(rows), std::move(order)) || id.isEmpty()) return;
    const int row = model->rowOf(id);
    if (row >= 0) m_rows->setCurrentIndex(model->index(row));
}

void LevelList::setRows(QList<PatientRow> rows, std::optional<GalleryLists::Order> order)
{
    keepCurrent(std::move(rows), std::move(order));
}

void LevelList::setRows(QList<StudyRow> rows, std::optional<GalleryLists::Order> order)
{
    keepCurrent(std::move(rows), std::move(order));
}

void LevelList::setRows(QList<SeriesRow> rows, std::optional<GalleryLists::Order> order)
{
    keepCurrent(std::move(rows), std::move(order));
}

void LevelList::showRows(bool shown)
{
    m_rows->setVisible(shown);
    m_empty->setVisible(!shown);
}

void LevelList::setEmptyView(QWidget *view)
{
    // The new view takes the old one's place in the layout and its visibility; the old view is
    // deleted.
    const bool shown = !m_empty->isHidden();
    m_layout->replaceWidget(m_empty, view);
    delete m_empty;
    m_empty = view;
    view->setParent(this);
    view->setVisible(shown);
}

void LevelList::restyle(const AppTheme &theme)
{
    m_theme = theme;
    if (m_emptyText)
        applyTextStyle(m_emptyText, TextStyle{ThemeTypography::readexPro, 15, 400, theme.secondaryText(), {}});
    styleHeader();
    m_rows->levelModel()->setTheme(theme);
}
