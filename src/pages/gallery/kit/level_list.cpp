#include "pages/gallery/kit/level_list.h"

#include "pages/gallery/gallery_style.h"
#include "pages/gallery/kit/gallery_views.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/level_view.h"
#include "pages/gallery/kit/pacs_facts.h"
#include "services/clock.h"
#include "shell/app_style.h"
#include "shell/card_widgets.h"
#include "shell/plain_text.h"

#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using GalleryStyle::rowFont;

QFont LevelList::titleFont()
{
    return rowFont(15, 500);
}

QFont LevelList::factFont()
{
    return rowFont(12, 400);
}

const LevelList::Level &LevelList::patients()
{
    static const Level level{QStringLiteral("patientsList"), QStringLiteral("patientRows"), QStringLiteral("emptyPatients"),
                             QStringLiteral("No patients found"),
                             {{QStringLiteral("Name"), QStringLiteral("name")},
                              {QStringLiteral("DOB"), QStringLiteral("birthDate")},
                              {QStringLiteral("ID"), QStringLiteral("id")}},
                             40, 20, 40};
    return level;
}

const LevelList::Level &LevelList::studies()
{
    static const Level level{QStringLiteral("studiesList"), QStringLiteral("studyRows"), QStringLiteral("noStudies"),
                             QStringLiteral("No studies found"),
                             {{QStringLiteral("Date"), QStringLiteral("date")},
                              {QStringLiteral("Desc"), QStringLiteral("description")}},
                             24, 20, 24};
    return level;
}

const LevelList::Level &LevelList::series()
{
    // The trailing side is the two buttons, one above the other.
    static const Level level{QStringLiteral("seriesList"), QStringLiteral("seriesRows"), QStringLiteral("noSeries"),
                             QStringLiteral("No series found"),
                             {{QStringLiteral("#"), QStringLiteral("number")},
                              {QStringLiteral("Mod"), QStringLiteral("modality")}},
                             44, 30, 64};
    return level;
}

LevelList::Measure::Measure(const AppTheme &theme_)
    : theme(theme_), today(Clock::instance().now().toLocalTime().date()), title(titleFont()), fact(factFont())
{
    factFontKey = factFont().key();
    const QString fonts = titleFont().key() + QLatin1Char('|') + factFontKey;
    key = (quint64(qHash(fonts)) << 32 | quint64(today.toJulianDay() & 0xffffffff)) | 1;
}

LevelList::LevelList(const Level &level, const AppTheme &theme, QWidget *parent)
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
    for (const Chip &c : m_level.chips) {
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
    rows->setBottomPadding(bottomPadding);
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

int LevelList::factsWidth(const Level &level, int width)
{
    return width - 2 * listInset - cardMarginsH - 2 * rowPaddingH - level.leadingWidth - level.trailingWidth -
           2 * innerSpacing;
}

int LevelList::rowHeight(const Level &level, const QList<int> &factWidths, int extraLines, int width,
                         const Measure &m)
{
    int middle = m.title.height() + extraLines * (m.fact.height() + 4);
    const int f = PacsFacts::measure(factWidths, PacsFacts::lineHeight(m.fact), factsWidth(level, width));
    if (f > 0) middle += 4 + f;
    return std::max(middle, level.sideHeight) + 2 * rowPaddingV + cardMarginsV + rowGap;
}

int LevelList::Measure::factWidth(const PacsFact &fact) const
{
    // One table for the facts' font, kept across lists and rebuilds; a new
    // font starts it again, and so does a table grown past any list.
    static QHash<QString, int> advances;
    static QString tableFont;
    if (factFontKey != tableFont || advances.size() > 200000) {
        advances.clear();
        tableFont = factFontKey;
    }
    auto it = advances.constFind(fact.label);
    if (it == advances.constEnd()) it = advances.insert(fact.label, this->fact.horizontalAdvance(fact.label));
    return (fact.icon ? PacsFacts::iconSize + PacsFacts::gap : 0) + it.value();
}

namespace {
// The row's facts are measured with the font once per font and day; the
// height once per width.
template <typename Row, typename Facts>
int cachedHeight(const LevelList::Level &level, const Row &row, int extraLines, int width,
                 const LevelList::Measure &m, Facts facts)
{
    RowMeasureCache &cache = *row.measure;
    if (cache.key != m.key) {
        cache.key = m.key;
        cache.factWidths.clear();
        for (const PacsFact &fact : facts()) cache.factWidths.append(m.factWidth(fact));
        cache.width = -1;
    }
    if (cache.width != width) {
        cache.height = LevelList::rowHeight(level, cache.factWidths, extraLines, width, m);
        cache.width = width;
    }
    return cache.height;
}
}  // namespace

int LevelList::rowHeight(const Level &level, const PatientRow &row, int width, const Measure &m)
{
    return cachedHeight(level, row, 0, width, m, [&] { return GalleryLists::patientFacts(row, m.theme, m.today); });
}

int LevelList::rowHeight(const Level &level, const StudyRow &row, int width, const Measure &m)
{
    return cachedHeight(level, row, 0, width, m, [&] { return GalleryLists::studyFacts(row, m.theme); });
}

int LevelList::rowHeight(const Level &level, const SeriesRow &row, int width, const Measure &m)
{
    // A presentation-state series has its line under the title.
    return cachedHeight(level, row, row.isPresentationState ? 1 : 0, width, m,
                        [&] { return GalleryLists::seriesFacts(row, m.theme); });
}
