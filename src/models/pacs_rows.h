#pragma once

// The PACS browser's rows, read once from the plug-in's C-FIND answers: a
// missing key reads as empty text, as every reader did before. What the
// lists sort and filter by is kept beside the values, so a list of many
// thousand rows is not lower-cased again on every rebuild.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

// What a row's height needs, kept by the row and shared by its copies (every
// rebuild sorts and filters copies of the received rows): the widths of its
// facts for the facts' font and day, and the height at the last width. A list
// of many thousand rows is then measured with font metrics once, not on
// every rebuild.
struct RowMeasureCache {
    quint64 key = 0;  // the font and the day the widths are for; 0 none yet
    QList<int> factWidths;
    int width = -1;
    int height = 0;
};

struct PatientRow {
    QString id;
    QString rawName;      // as the PACS gave it, carets and all
    QString name;         // the shown form
    QString sex;
    QString birthDate;    // DICOM date as given
    QString birthShown;   // "yyyy-MM-dd", or the text when it cannot be read
    QString studyCount;   // numberOfPatientRelatedStudies as given
    // Lower-cased raw name and id: the filter's and the name sort's keys.
    QString nameKey;
    QString idKey;

    std::shared_ptr<RowMeasureCache> measure = std::make_shared<RowMeasureCache>();
    // A hash of what the row shows, taken as it is read (0 for a row made
    // by hand): a list given the same rows again finds those that changed
    // without reading every text of thousands of rows.
    quint64 shownHash = 0;

    static PatientRow from(const QVariantMap &row);
};

struct StudyRow {
    QString uid;
    QString rawDescription;
    QString title;        // the description, or "No description"
    QString date;
    QString time;
    QString modalities;   // modalitiesInStudy as given ("CT\PR")
    QString seriesCount;
    QString imageCount;
    QString accession;
    QString referringPhysician;  // raw
    bool hasPresentationStates = false;
    QString descriptionKey;      // lower-cased raw description

    std::shared_ptr<RowMeasureCache> measure = std::make_shared<RowMeasureCache>();
    quint64 shownHash = 0;

    static StudyRow from(const QVariantMap &row);
};

struct SeriesRow {
    QString uid;
    QString studyUid;
    QString description;
    QString numberText;   // seriesNumber as given
    qint64 number = 0;    // as a whole number; missing or not a number is 0
    QString modality;
    QString imageCount;
    QString bodyPart;
    QString date;
    bool isPresentationState = false;
    // The answer had a description, even an empty one: "Save locally" names
    // its folder apart for a series without one.
    bool hasDescription = false;

    std::shared_ptr<RowMeasureCache> measure = std::make_shared<RowMeasureCache>();
    quint64 shownHash = 0;

    static SeriesRow from(const QVariantMap &row);
};

namespace PacsRows {

QList<PatientRow> patients(const QList<QVariantMap> &rows);
QList<StudyRow> studies(const QList<QVariantMap> &rows);
QList<SeriesRow> series(const QList<QVariantMap> &rows);

}  // namespace PacsRows
