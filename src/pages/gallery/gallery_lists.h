#pragma once

// The rows of the PACS browser's three lists: which patients the filter
// keeps, the order of each list, what a sort chip's tap does, and the facts
// and titles of a row. Each works on a copy; the received lists stay as they
// came.

#include "shell/glyphs.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class AppTheme;

// One small fact under a row: an optional icon and a label, in one colour.
struct PacsFact {
    QString label;
    std::optional<Glyph> icon;
    QColor color;

    bool operator==(const PacsFact &) const = default;
};

namespace GalleryLists {

using Rows = QList<QVariantMap>;

// All rows for an empty filter; else those whose patientName (carets and
// all) or patientId holds the filter, case ignored.
Rows filterPatients(const Rows &patients, const QString &filter);

// Keys: patients "name", "birthDate", "id"; studies "date", "description";
// series "number", "modality". Rows that compare equal keep their order.
Rows sortPatients(Rows patients, const QString &key, bool ascending);
Rows sortStudies(Rows studies, const QString &key, bool ascending);
Rows sortSeries(Rows series, const QString &key, bool ascending);
// The series number as a whole number; missing or not a number is 0.
qint64 seriesNumberOf(const QVariantMap &series);

struct SortState {
    QString key;
    bool ascending = true;
    bool operator==(const SortState &) const = default;
};
// Tapping the current key flips the direction; another key starts
// ascending, except "date", which starts with the newest.
SortState afterChipTap(const SortState &current, const QString &tappedKey);

// The facts under a row, in order, empty ones left out.
QList<PacsFact> patientFacts(const QVariantMap &patient, const AppTheme &theme, QDate today);
QList<PacsFact> studyFacts(const QVariantMap &study, const AppTheme &theme);
QList<PacsFact> seriesFacts(const QVariantMap &series, const AppTheme &theme);

// The description a study row shows ("No description" when it has none).
QString studyTitle(const QVariantMap &study);
// The series title: its description, else "Series " and its place in the
// sorted list counted from 1.
QString seriesTitle(const QVariantMap &series, int position);
bool studyHasPresentationStates(const QVariantMap &study);
bool isPresentationStateSeries(const QVariantMap &series);
// The modality box's text: the modality, or "?" without one.
QString modalityBoxText(const QVariantMap &series);

}  // namespace GalleryLists
