#pragma once

// The viewer's side of presentation states, without a screen: reading the
// annotations JSON that parseGsps returns, choosing the newest presentation
// state of an image, which set is shown, the source banner's texts, and the
// annotations JSON that createGsps is given.

#include "pages/dicom_viewer/kit/drawn_path.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>

namespace GspsLogic {

inline constexpr quint32 fallbackColor = 0xFFFFEB3B;  // yellow
inline constexpr quint32 localColor = 0xFFFFC107;     // amber
inline constexpr quint32 gspsColor = 0xFF03A9F4;      // light blue

// A presentation state's JSON whose values have other kinds than the
// annotation key list allows.
class GspsFormatError : public std::runtime_error {
public:
    explicit GspsFormatError(const QString &what);
};

// "#" and 8 hex digits (alpha first) or 6 (opaque); missing, empty or
// unreadable: yellow. A value that is not text throws.
quint32 parseGspsColor(const QJsonValue &value);
quint32 parseGspsColor(const QString &text);

// DICOM DA and TM as a local date-time; none for a date of 7 characters or
// fewer, a part that is no number, or no such day or time. A time shorter
// than 6 characters is midnight; digits past the sixth are ignored.
std::optional<QDateTime> parseDicomDateTime(const QString &date, const QString &time);

// The items of `annotations` as marks, in order; items without enough
// points (or a text without its anchor) are skipped. Throws GspsFormatError.
DrawnPathList gspsAnnotationsToDrawnPaths(const QJsonArray &items);

// A date-time as the scan's debug lines print it, "null" for none.
QString debugTime(const std::optional<QDateTime> &time);

// Picks the presentation state of one image among a folder's files, fed in
// listing order: the newest wins; an undated one, or one as new as the best
// so far, replaces the choice. Writes the "[GSPS-scan] " lines of each file.
class GspsScan {
public:
    explicit GspsScan(QString sopInstanceUid) : m_sop(std::move(sopInstanceUid)) {}

    // The parseGsps answer of a file that is a presentation state. One whose
    // JSON is no object or has values of the wrong kind is skipped with a
    // line, never taken.
    void add(const QString &json);

    const DrawnPathList &paths() const { return m_paths; }
    const std::optional<QDateTime> &createdAt() const { return m_createdAt; }

private:
    QString m_sop;
    DrawnPathList m_paths;
    std::optional<QDateTime> m_createdAt;
};

// What the page shows after loading both sets: the presentation state
// whenever there is one, else the local set, else nothing.
std::optional<QString> decideSource(qsizetype localCount, qsizetype gspsCount);

// The source banner's texts.
struct BannerTexts {
    QString label;       // with " (yyyy-MM-dd HH:mm)" when the time is known
    QString switchText;  // "Show PACS" / "Show Local"
    QString menuText;    // "Replace local with PACS" / "Re-upload to PACS"
    QString menuValue;   // "overwrite_local" / "overwrite_gsps"
    quint32 color = localColor;
};
BannerTexts bannerTexts(const QString &source, const std::optional<QDateTime> &time);

// The annotations JSON for createGsps: one object per mark with the keys
// tool, color, strokeWidth, fontSize, points and (only when set) text, in
// that order.
QString annotationsJson(const DrawnPathList &paths);

// The JSON text as an object; none when it is not one.
std::optional<QJsonObject> jsonObject(const QString &text);

// parseGsps answers by (path, size, modification time): a folder is scanned
// at every open, and most of its files are no presentation state.
// Whole folders are kept too: a listing whose files all have the sizes and
// times of the last scan gives that scan's presentation states at once, so
// a series step does not go through its folder file by file.
class GspsAnswerCache {
public:
    static GspsAnswerCache &instance();
    // Outer none: not cached; inner none: the file is no presentation state.
    std::optional<std::optional<QString>> find(const QString &path, qint64 size, qint64 modifiedMs) const;
    void insert(const QString &path, qint64 size, qint64 modifiedMs, std::optional<QString> answer);

    struct ListedFile {
        QString path;
        qint64 size = 0;
        qint64 modifiedMs = 0;
        bool operator==(const ListedFile &) const = default;
    };
    using Listing = QList<ListedFile>;
    // The answers of the presentation states among a listing's files, by path.
    using FolderStates = QList<std::pair<QString, QString>>;
    std::optional<FolderStates> findFolder(const QString &folder, const Listing &listing) const;
    void insertFolder(const QString &folder, Listing listing, FolderStates states);

    void clear()
    {
        m_entries.clear();
        m_folders.clear();
    }
    qsizetype size() const { return m_entries.size(); }

private:
    struct Entry {
        qint64 size = 0;
        qint64 modifiedMs = 0;
        std::optional<QString> answer;
    };
    QHash<QString, Entry> m_entries;
    struct Folder {
        Listing listing;
        FolderStates states;
    };
    QHash<QString, Folder> m_folders;
};

}  // namespace GspsLogic
