#pragma once

// The patient and study pickers of the upload page: a draggable bottom sheet
// with a header, a spinner, an empty text or the rows in a list view (a PACS
// may answer with thousands of patients).

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

class QWidget;

struct PickerRow {
    QString title;
    QString subtitle;
    bool selected = false;
};

struct PickerSheet {
    // What the sheet answers for "New Study".
    static constexpr const char *newStudy = "newStudy";
    enum class Avatar { Person, Folder };

    QString title;
    bool withNewStudy = false;  // "New Study" in place of "Cancel"
    bool loading = false;
    QString emptyText;
    Avatar avatar = Avatar::Person;
    QList<PickerRow> rows;

    // The position of the chosen row in `rows`, when a row was chosen.
    static std::optional<int> chosenRow(const QVariant &answer);
};

// The chosen row's position, the text newStudy, or nothing when closed otherwise.
QCoro::Task<QVariant> showPickerSheet(QWidget *context, PickerSheet sheet);
