/*
 * Keeps one level's typed rows in a variant, with an order giving the place in that list of each
 * shown row, and serves them to the view through roles, facts and measured heights. Each setRows
 * goes through update, which matches the incoming order against the shown one by row id. If the
 * new rows are the old ones with some runs skipped, those runs are removed and rows whose text
 * changed are signalled. Otherwise the model resets. Every accessor indexes through m_order, so
 * rowCount, data, facts and height all see the same shown rows.
 */
#include "pages/gallery/kit/level_model.h"

#include "pages/gallery/gallery_formatters.h"

#include <QTimer>

// The variant starts as its first alternative, the patient list, so a level whose rows match
// neither the studies nor the series level stays a patient level.
LevelModel::LevelModel(const LevelGeometry::Level &level, const AppTheme &theme, QObject *parent)
    : QAbstractListModel(parent),
      m_level(level),
      m_theme(theme),
      m_measure(std::make_shared<const LevelGeometry::Measure>(theme))
{
    // The level's kind before its first rows.
    if (level.rows == LevelGeometry::studies().rows) m_rows = QList<StudyRow>();
    else if (level.rows == LevelGeometry::series().rows) m_rows = QList<SeriesRow>();
}

namespace {
// More runs of rows gone than this is a new list, not a deletion.
constexpr int maxRunsGone = 16;

// The key that matches a row across updates: a patient by its id, a study or series by its uid.
// Two rows with the same key are the same row, whatever their other fields.
const QString &idOf(const PatientRow &r) { return r.id; }
const QString &idOf(const StudyRow &r) { return r.uid; }
const QString &idOf(const SeriesRow &r) { return r.uid; }

// Compares every listed field; sameText falls back to it when a row lacks a shownHash.
bool sameFields(const PatientRow &a, const PatientRow &b)
{
    return a.id == b.id && a.rawName == b.rawName && a.name == b.name && a.sex == b.sex &&
           a.birthDate == b.birthDate && a.birthShown == b.birthShown && a.studyCount == b.studyCount;
}

bool sameFields(const StudyRow &a, const StudyRow &b)
{
    return a.uid == b.uid && a.rawDescription == b.rawDescription && a.title == b.title && a.date == b.date &&
           a.time == b.time && a.modalities == b.modalities && a.seriesCount == b.seriesCount &&
           a.imageCount == b.imageCount && a.accession == b.accession &&
           a.referringPhysician == b.referringPhysician && a.hasPresentationStates == b.hasPresentationStates;
}

bool sameFields(const SeriesRow &a, const SeriesRow &b)
{
    return a.uid == b.uid && a.studyUid == b.studyUid && a.description == b.description &&
           a.numberText == b.numberText && a.modality == b.modality && a.imageCount == b.imageCount &&
           a.bodyPart == b.bodyPart && a.date == b.date && a.isPresentationState == b.isPresentationState &&
           a.hasDescription == b.hasDescription;
}

// What a row shows: a row shown with the same text keeps its height. Rows
// read from answers compare by the hash of it.
template <typename Row>
bool sameText(const Row &a, const Row &b)
{
    // When both rows carry a hash, it alone decides and the fields are not read.
    if (a.shownHash && b.shownHash) return a.shownHash == b.shownHash;
    return sameFields(a, b);
}
}  // namespace

// Returns true only when the model was reset; an update in place or no change returns false.
template <typename Row>
bool LevelModel::update(QList<Row> rows, std::optional<GalleryLists::Order> order)
{
    // Without an order every received row is shown, in its own place.
    GalleryLists::Order next = order ? std::move(*order) : GalleryLists::allOf(rows);
    const QList<Row> *shown = std::get_if<QList<Row>>(&m_rows);
    // The same shared list in the same order changes nothing, so nothing is signalled.
    if (shown && shown->isSharedWith(rows) && next == m_order) return false;
    // The rows shown next must be those shown now, in their order, with at
    // most a few runs gone.
    QList<std::pair<int, int>> gone;
    // A shown list of another row type can't be matched, so kept starts false and the model
    // resets.
    bool kept = shown != nullptr;
    qsizetype at = 0;
    // Each next row must be found further along the old order by id; the old rows skipped before
    // it form a run gone. Old ids A B C D E and next A C E give runs (1,1) and (3,3). An id not
    // found, such as a new F, runs at to the end and ends the walk with a reset.
    for (qsizetype i = 0; kept && i < next.size(); ++i) {
        const QString &id = idOf(rows.at(next.at(i)));
        const qsizetype from = at;
        while (at < m_order.size() && idOf(shown->at(m_order.at(at))) != id) ++at;
        // The run count is checked here before this gap's run is added, and checked again after
        // the walk.
        kept = at < m_order.size() && gone.size() <= maxRunsGone;
        if (at > from) gone.append({int(from), int(at - 1)});
        ++at;
    }
    // Old rows after the last match form a final run gone.
    if (kept && at < m_order.size()) gone.append({int(at), int(m_order.size() - 1)});
    // The rows replaced are freed after this frame, as a list of many
    // thousand takes a while to free.
    const auto freeLater = [this](auto rows) { QTimer::singleShot(0, this, [rows = std::move(rows)] {}); };
    if (!kept || gone.size() > maxRunsGone) {
        beginResetModel();
        m_order = std::move(next);
        // The old variant is handed to freeLater, so its rows are freed on a later turn of the
        // event loop, after endResetModel.
        auto before = std::exchange(m_rows, std::move(rows));
        endResetModel();
        freeLater(std::move(before));
        return true;
    }
    // before is read below while its copy in freeLater keeps the old rows alive until after this
    // frame.
    const QList<Row> before = *shown;
    freeLater(before);
    // Runs are removed from last to first, so each run's indices still point at the right places
    // in m_order. For runs (1,1) and (3,3), place 3 goes first, then place 1.
    for (auto run = gone.crbegin(); run != gone.crend(); ++run) {
        beginRemoveRows({}, run->first, run->second);
        m_order.remove(run->first, run->second - run->first + 1);
        endRemoveRows();
    }
    // After the removals the old order lines up row by row with next: places.at(r) is the old
    // place of the row now shown at r.
    const GalleryLists::Order places = std::exchange(m_order, std::move(next));
    m_rows = std::move(rows);
    // A series' title may be its place: those after a gap change with it.
    const int moved = kind() == Kind::Series && !gone.isEmpty() ? gone.first().first : int(m_order.size());
    const QList<Row> &now = std::get<QList<Row>>(m_rows);
    // Adjacent rows whose text differs are signalled as one range; rows with the same text are not
    // signalled.
    for (int row = 0; row < m_order.size();) {
        const auto same = [&](int r) { return r < moved && sameText(before.at(places.at(r)), now.at(m_order.at(r))); };
        if (same(row)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < m_order.size() && !same(row)) ++row;
        Q_EMIT dataChanged(index(first), index(row - 1));
    }
    return false;
}

bool LevelModel::setRows(QList<PatientRow> rows, std::optional<GalleryLists::Order> order)
{
    return update(std::move(rows), std::move(order));
}

bool LevelModel::setRows(QList<StudyRow> rows, std::optional<GalleryLists::Order> order)
{
    return update(std::move(rows), std::move(order));
}

bool LevelModel::setRows(QList<SeriesRow> rows, std::optional<GalleryLists::Order> order)
{
    return update(std::move(rows), std::move(order));
}

// Only the rows of the old and new key are signalled, each found by the linear rowOf; a key not
// shown gives -1 and no signal.
void LevelModel::setSelected(std::optional<QString> key)
{
    if (key == m_selected) return;
    const int was = m_selected ? rowOf(*m_selected) : -1;
    m_selected = std::move(key);
    const int now = m_selected ? rowOf(*m_selected) : -1;
    for (int row : {was, now})
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

void LevelModel::setDeletable(bool deletable)
{
    if (deletable == m_deletable) return;
    m_deletable = deletable;
    // Every row's swipe flag reads m_deletable, so the whole range is signalled; an empty list
    // signals nothing.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SwipeableRole});
}

void LevelModel::setTheme(const AppTheme &theme)
{
    m_theme = theme;
    // A fresh Measure is built from the new theme rather than the shared one being changed.
    m_measure = std::make_shared<const LevelGeometry::Measure>(theme);
    // The colours change, not the fonts: the heights stay.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {FactsRole});
}

QString LevelModel::id(int row) const
{
    switch (kind()) {
    case Kind::Patients: return patient(row).id;
    case Kind::Studies: return study(row).uid;
    case Kind::Series: break;
    }
    // Series leaves the switch for this return, so every path returns a value.
    return series(row).uid;
}

int LevelModel::rowOf(const QString &id) const
{
    // A linear scan over the shown rows, reading one id per row.
    for (int row = 0; row < rowCount(); ++row)
        if (this->id(row) == id) return row;
    return -1;
}

LevelModel::Kind LevelModel::kind() const
{
    // The variant's alternatives are in the same order as Kind: patients, studies, series.
    return Kind(m_rows.index());
}

int LevelModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) return 0;
    // Counts places in the order, not rows received: rows the order leaves out are not shown.
    return int(m_order.size());
}

QHash<int, QByteArray> LevelModel::roleNames() const
{
    return {{TitleRole, "title"},       {FactsRole, "facts"},     {KeyRole, "key"},
            {SelectedRole, "selected"}, {SwipeableRole, "swipeable"}, {AvatarRole, "avatar"},
            {BadgeRole, "badge"},       {ModalityRole, "modality"}, {PresentationStateRole, "presentationState"}};
}

QList<PacsFact> LevelModel::facts(int row) const
{
    switch (kind()) {
    case Kind::Patients: return GalleryLists::patientFacts(patient(row), m_theme, m_measure->today);
    case Kind::Studies: return GalleryLists::studyFacts(study(row), m_theme);
    case Kind::Series: break;
    }
    return GalleryLists::seriesFacts(series(row), m_theme);
}

int LevelModel::height(int row, int width) const
{
    switch (kind()) {
    case Kind::Patients: return LevelGeometry::rowHeight(m_level, patient(row), width, *m_measure);
    case Kind::Studies: return LevelGeometry::rowHeight(m_level, study(row), width, *m_measure);
    case Kind::Series: break;
    }
    return LevelGeometry::rowHeight(m_level, series(row), width, *m_measure);
}

QVariant LevelModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const int row = index.row();
    // The id a row is deleted by, and the one the selection names.
    QString id;
    QString prefix;
    switch (kind()) {
    case Kind::Patients: id = patient(row).id; prefix = QStringLiteral("patient_"); break;
    case Kind::Studies: id = study(row).uid; prefix = QStringLiteral("study_"); break;
    case Kind::Series: id = series(row).uid; prefix = QStringLiteral("series_"); break;
    }
    switch (role) {
    case TitleRole:
        switch (kind()) {
        case Kind::Patients: return patient(row).name;
        case Kind::Studies: return study(row).title;
        // A series' title takes its one-based place, which is why update signals the series after
        // a gap.
        case Kind::Series: return GalleryLists::seriesTitle(series(row), row + 1);
        }
        break;
    case FactsRole: return QVariant::fromValue(facts(row));
    case KeyRole: return prefix + id;
    // Series are never shown as selected: the series level is the last.
    case SelectedRole: return kind() != Kind::Series && m_selected && *m_selected == id;
    // A row without an id is never swipeable, whatever m_deletable says.
    case SwipeableRole: return m_deletable && !id.isEmpty();
    case AvatarRole:
        if (kind() == Kind::Patients) return QVariant::fromValue(GalleryFormat::_sexIcon(patient(row).sex));
        break;
    case BadgeRole:
        if (kind() == Kind::Studies && study(row).hasPresentationStates) return QStringLiteral("Has GSPS annotations");
        return QString();
    case ModalityRole:
        if (kind() == Kind::Series) return GalleryLists::modalityBoxText(series(row));
        return QString();
    case PresentationStateRole:
        if (kind() == Kind::Series && series(row).isPresentationState)
            return QStringLiteral("Presentation State (Annotations)");
        return QString();
    default: break;
    }
    return {};
}
