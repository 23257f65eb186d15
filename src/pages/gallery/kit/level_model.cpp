#include "pages/gallery/kit/level_model.h"

#include "pages/gallery/gallery_formatters.h"

LevelModel::LevelModel(const LevelGeometry::Level &level, const AppTheme &theme, QObject *parent)
    : QAbstractListModel(parent),
      m_level(level),
      m_theme(theme),
      m_measure(std::make_shared<const LevelGeometry::Measure>(theme))
{
}

void LevelModel::setRows(QList<PatientRow> rows, std::optional<GalleryLists::Order> order)
{
    beginResetModel();
    m_order = order ? std::move(*order) : GalleryLists::allOf(rows);
    m_rows = std::move(rows);
    endResetModel();
}

void LevelModel::setRows(QList<StudyRow> rows, std::optional<GalleryLists::Order> order)
{
    beginResetModel();
    m_order = order ? std::move(*order) : GalleryLists::allOf(rows);
    m_rows = std::move(rows);
    endResetModel();
}

void LevelModel::setRows(QList<SeriesRow> rows, std::optional<GalleryLists::Order> order)
{
    beginResetModel();
    m_order = order ? std::move(*order) : GalleryLists::allOf(rows);
    m_rows = std::move(rows);
    endResetModel();
}

void LevelModel::setSelected(std::optional<QString> key)
{
    m_selected = std::move(key);
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

void LevelModel::setDeletable(bool deletable)
{
    m_deletable = deletable;
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SwipeableRole});
}

LevelModel::Kind LevelModel::kind() const
{
    return Kind(m_rows.index());
}

int LevelModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) return 0;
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
        case Kind::Series: return GalleryLists::seriesTitle(series(row), row + 1);
        }
        break;
    case FactsRole: return QVariant::fromValue(facts(row));
    case KeyRole: return prefix + id;
    // Series are never shown as selected: the series level is the last.
    case SelectedRole: return kind() != Kind::Series && m_selected && *m_selected == id;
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
