#pragma once

// The rows of one browser level (patients, studies or series) as a list
// model over the typed rows: what a row shows, read through typed roles,
// and its height at a width from the same facts the delegate paints.

#include "pages/gallery/kit/gallery_lists.h"
#include "pages/gallery/kit/level_geometry.h"
#include "models/pacs_rows.h"
#include "shell/app_theme.h"
#include "shell/icons.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

Q_DECLARE_METATYPE(PacsFact)
Q_DECLARE_METATYPE(Icon)

class LevelModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::DisplayRole,
        FactsRole = Qt::UserRole + 1,  // QList<PacsFact>
        KeyRole,                       // "patient_<id>", "study_<uid>", "series_<uid>"
        SelectedRole,
        SwipeableRole,                 // deletes only while Orthanc answers and the row has its id
        AvatarRole,                    // a patient's sex icon (Icon)
        BadgeRole,                     // a study's presentation-state tooltip, else empty
        ModalityRole,                  // a series' modality box text, else empty
        PresentationStateRole,         // a presentation-state series' line, else empty
    };
    enum class Kind { Patients, Studies, Series };

    LevelModel(const LevelGeometry::Level &level, const AppTheme &theme, QObject *parent = nullptr);

    // The rows shown in the order's places (all of them, in their order,
    // when none is given); the rows are the received list, not a copy. The
    // same rows shown again, or fewer of them (a deletion, a narrower
    // filter), change in place: rows removed, rows whose text changed
    // changed; other rows are new and reset the model (the result is true).
    bool setRows(QList<PatientRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    bool setRows(QList<StudyRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    bool setRows(QList<SeriesRow> rows, std::optional<GalleryLists::Order> order = std::nullopt);
    // The patient id or study uid shown as selected; and whether rows swipe.
    void setSelected(std::optional<QString> key);
    void setDeletable(bool deletable);
    // The theme's colours for the rows, repainted in place.
    void setTheme(const AppTheme &theme);

    Kind kind() const;
    const LevelGeometry::Level &level() const { return m_level; }
    const AppTheme &theme() const { return m_theme; }
    const PatientRow &patient(int row) const { return std::get<QList<PatientRow>>(m_rows).at(m_order.at(row)); }
    const StudyRow &study(int row) const { return std::get<QList<StudyRow>>(m_rows).at(m_order.at(row)); }
    const SeriesRow &series(int row) const { return std::get<QList<SeriesRow>>(m_rows).at(m_order.at(row)); }
    // The patient id, study uid or series uid of a shown row, and the row
    // shown with it (-1 none).
    QString id(int row) const;
    int rowOf(const QString &id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The facts under a row, and its height at the list's width.
    QList<PacsFact> facts(int row) const;
    int height(int row, int width) const;

private:
    template <typename Row>
    bool update(QList<Row> rows, std::optional<GalleryLists::Order> order);

    LevelGeometry::Level m_level;
    AppTheme m_theme;
    // Fonts and the day, taken once per list: every row's height reads them.
    std::shared_ptr<const LevelGeometry::Measure> m_measure;
    std::variant<QList<PatientRow>, QList<StudyRow>, QList<SeriesRow>> m_rows;
    GalleryLists::Order m_order;  // the shown row's place in m_rows
    std::optional<QString> m_selected;
    bool m_deletable = false;
};
