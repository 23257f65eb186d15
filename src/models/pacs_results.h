#pragma once

// What the plug-in answers to an upload and to a retrieve, read once where
// the reply arrives. The callers of an upload judge its `success` by
// different rules, so the result keeps `success` as it came and names each
// caller's rule; no caller looks at the reply's keys.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// An upload's or a new patient's result (uploadImage, uploadVideo,
// uploadMultiframe, createPatient).
struct UploadResult {
    // `success` by the channel's kinds; a text such as "1" is Other.
    enum class Kind { Absent, None, Flag, Whole, Real, Other };
    Kind successKind = Kind::Absent;
    bool successFlag = false;
    qint64 successWhole = 0;
    double successReal = 0.0;

    // Non-empty texts, else empty: the plug-in names the objects only for
    // what it stored.
    QString sopInstanceUid;
    QString studyInstanceUid;
    QString seriesInstanceUid;

    // `error` as Qt writes it; none when absent or none. For an error with no
    // text form (a list, a map, empty bytes) errorKind names its kind.
    std::optional<QString> error;
    QString errorKind;

    // createPatient's `warning` when it is text; the bridge refuses another kind.
    QString warning;

    // The upload run: `success` 1 or true, or without `success` a
    // sopInstanceUID.
    bool storedForRun() const;
    // The import of local files: only the whole number 1.
    bool storedForImport() const;
    // The create-patient page: only a `success` that is there and neither
    // true nor 1.
    bool failedForNewPatient() const;

    // The error's text, "Unknown error" without one.
    QString errorText() const;
    // The same, with the kind's name for an error that has no text form.
    QString errorTextOrKind() const;

    static UploadResult from(const QVariantMap &reply);
};

// The files a retrieve brought, in the order answered; an entry without a
// path is dropped.
namespace ReceivedFiles {

// The C-GET's rows: filePath, else localPath.
QStringList ofGet(const QList<QVariantMap> &rows);
// The C-MOVE's `instances`: filePath only. The failure map has none.
QStringList ofMove(const QVariantMap &reply);

}  // namespace ReceivedFiles

// What storeFiles answers: the files stored and those refused or failed
// (missing counts are 0), and its error text (empty when none).
struct StoreResult {
    qint64 stored = 0;
    qint64 failed = 0;
    QString errorMessage;
};
