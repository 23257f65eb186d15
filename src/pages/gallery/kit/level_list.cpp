#include "pages/gallery/kit/level_list.h"

#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/gallery_views.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/level_view.h"
#include "shell/app_style.h"
#include "shell/card_widgets.h"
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
}

void LevelList::addBar(QWidget *bar)
{
    const int at = m_content ? m_layout->indexOf(m_content.data()) : m_layout->count();
    m_layout->insertWidget(at, bar);
}

QList<QWidget *> LevelList::sortChips(const GalleryLists::SortState &now,
                                      std::function<void(GalleryLists::SortState)> onChange) const
{
    QList<QWidget *> chips;
    for (const LevelGeometry::Chip &c : m_level.chips) {
        const bool active = c.key == now.key;
        auto *chip = new QPushButton(active ? c.label + (now.ascending ? QStringLiteral(" \u2191") : QStringLiteral(" \u2193"))
                                            : c.label);
        chip->setObjectName(QStringLiteral("sortChip_") + c.key);
        chip->setProperty("active", active);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(rowFont(12, active ? 600 : 400));
        AppStyle::setLook(chip, "sortChip");
        QObject::connect(chip, &QPushButton::clicked, chip, [onChange, now, key = c.key] {
            onChange(GalleryLists::afterChipTap(now, key));
        });
        chips.append(chip);
    }
    return chips;
}

QWidget *LevelList::header(bool showBackButton, const QString &text, QList<QWidget *> chips,
                           std::function<void()> onBack) const
{
    auto *header = new QFrame;
    header->setObjectName(QStringLiteral("listHeader"));
    header->setAutoFillBackground(true);
    QPalette p = header->palette();
    p.setColor(QPalette::Window, m_theme.secondaryBackground());
    header->setPalette(p);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(4, 6, 10, 6);
    row->setSpacing(6);
    if (showBackButton) {
        QToolButton *back =
            GalleryViews::iconButton(Icon::ArrowBack, m_theme.primaryText(), QStringLiteral("Back"), header);
        back->setObjectName(QStringLiteral("levelBack"));
        QObject::connect(back, &QToolButton::clicked, header, [onBack] { onBack(); });
        row->addWidget(back);
    } else {
        row->addSpacing(8);
    }
    auto *label = new ElidedLabel(text, header);
    label->setObjectName(QStringLiteral("headerText"));
    label->setFont(rowFont(14, 500));
    label->setColor(m_theme.primaryText());
    row->addWidget(label, 1);
    for (QWidget *chip : chips) row->addWidget(chip);
    return header;
}

LevelView *LevelList::rowList()
{
    if (auto *rows = qobject_cast<LevelView *>(m_content.data())) return rows;
    delete m_content.data();
    auto *rows = new LevelView(new LevelModel(m_level, m_theme), this);
    rows->setObjectName(m_level.rows);
    rows->setBottomPadding(LevelGeometry::bottomPadding);
    m_content = rows;
    m_layout->addWidget(rows, 1);
    return rows;
}

void LevelList::setRows(QList<PatientRow> rows, std::optional<GalleryLists::Order> order)
{
    rowList()->levelModel()->setRows(std::move(rows), std::move(order));
}

void LevelList::setRows(QList<StudyRow> rows, std::optional<GalleryLists::Order> order)
{
    rowList()->levelModel()->setRows(std::move(rows), std::move(order));
}

void LevelList::setRows(QList<SeriesRow> rows, std::optional<GalleryLists::Order> order)
{
    rowList()->levelModel()->setRows(std::move(rows), std::move(order));
}

void LevelList::showEmpty(QWidget *view)
{
    delete m_content.data();
    if (!view) {
        QLabel *label = plainLabel(m_level.emptyText);
        label->setObjectName(m_level.empty);
        label->setAlignment(Qt::AlignCenter);
        applyTextStyle(label, TextStyle{ThemeTypography::readexPro, 15, 400, m_theme.secondaryText(), {}});
        view = label;
    }
    m_content = view;
    m_layout->addWidget(view, 1);
}

