#pragma once

// The rows of the PACS browser's three lists: which patients the filter
// keeps, the order of each list, what a sort chip's tap does, and the facts
// and titles of a row. Each works on a copy; the received lists stay as they
// came.

#include "models/pacs_rows.h"
#include "shell/icons.h"

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>

#include <optional>

class AppTheme;

// One small fact under a row: an optional icon and a label, in one colour.
struct PacsFact {
    QString label;
    std::optional<Icon> icon;
    QColor color;

    bool operator==(const PacsFact &) const = default;
};

namespace GalleryLists {

// The rows a list shows, as places in the received list in the order shown:
// sorting and filtering many thousand rows copies none of them.
using Order = QList<int>;

// Every place of the rows, in their order.
template <typename Row>
Order allOf(const QList<Row> &rows)
{
    Order order(rows.size());
    for (int i = 0; i < int(order.size()); ++i) order[i] = i;
    return order;
}

// The rows at the places, in that order.
template <typename Row>
QList<Row> inOrder(const QList<Row> &rows, const Order &order)
{
    QList<Row> out;
    out.reserve(order.size());
    for (int place : order) out.append(rows.at(place));
    return out;
}

// All rows for an empty filter; else those whose patientName (carets and
// all) or patientId holds the filter, case ignored.
QList<PatientRow> filterPatients(const QList<PatientRow> &patients, const QString &filter);
// The same over places: those of the order kept, in the order's order.
Order filterPatients(const QList<PatientRow> &patients, const Order &order, const QString &filter);

// Keys: patients "name", "birthDate", "id"; studies "date", "description";
// series "number", "modality". Rows that compare equal keep their order.
QList<PatientRow> sortPatients(const QList<PatientRow> &patients, const QString &key, bool ascending);
QList<StudyRow> sortStudies(const QList<StudyRow> &studies, const QString &key, bool ascending);
QList<SeriesRow> sortSeries(const QList<SeriesRow> &series, const QString &key, bool ascending);
// The sorted places of all the rows: equal keys keep the received order, so
// filtering this order gives the order of the filtered rows sorted.
Order patientOrder(const QList<PatientRow> &patients, const QString &key, bool ascending);
Order studyOrder(const QList<StudyRow> &studies, const QString &key, bool ascending);
Order seriesOrder(const QList<SeriesRow> &series, const QString &key, bool ascending);

struct SortState {
    QString key;
    bool ascending = true;
    bool operator==(const SortState &) const = default;
};
// Tapping the current key flips the direction; another key starts
// ascending, except "date", which starts with the newest.
SortState afterChipTap(const SortState &current, const QString &tappedKey);

// A list's shown rows (or their order), made again only when the received
// rows, the filter or the sort change: a rebuild that changes none of them (a
// tap, a theme) neither sorts nor copies the rows. The received list is told
// apart by its shared data, which the copy kept here holds on to.
template <typename Row, typename Made = QList<Row>>
class ShownRows {
public:
    template <typename Make>
    Made get(const QList<Row> &received, const QString &filter, const SortState &sort, Make make)
    {
        if (!m_made || received.constData() != m_received.constData() || received.size() != m_received.size() ||
            filter != m_filter || !(sort == m_sort)) {
            m_received = received;
            m_filter = filter;
            m_sort = sort;
            m_rows = make();
            m_made = true;
        }
        return m_rows;
    }

private:
    bool m_made = false;
    QList<Row> m_received;
    QString m_filter;
    SortState m_sort;
    Made m_rows;
};

// The facts under a row, in order, empty ones left out.
QList<PacsFact> patientFacts(const PatientRow &patient, const AppTheme &theme, QDate today);
QList<PacsFact> studyFacts(const StudyRow &study, const AppTheme &theme);
QList<PacsFact> seriesFacts(const SeriesRow &series, const AppTheme &theme);

// The series title: its description, else "Series " and its place in the
// sorted list counted from 1.
QString seriesTitle(const SeriesRow &series, int position);
// The modality box's text: the modality, or "?" without one.
QString modalityBoxText(const SeriesRow &series);

}  // namespace GalleryLists
