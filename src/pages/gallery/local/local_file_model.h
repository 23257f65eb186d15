#pragma once

// The local files' rows as a list model: the visible files (the listing
// without the hidden presentation states, in its order) with what a row
// shows, read through typed roles. One model serves the list for the page's
// life: a change of the listing removes and inserts its rows, a change of
// the badges or the selection changes the rows' data.

#include "pages/gallery/local_files_logic.h"
#include "shell/icons.h"

#include <QAbstractListModel>
#include <QSet>
#include <QString>
#include <QStringList>

class LocalFileModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        DisplayNameRole = Qt::DisplayRole,  // the title
        PathRole = Qt::UserRole + 1,
        SubtitleRole,       // the path below the folder
        IconRole,           // Icon
        LocalBadgeRole,     // annotations in the store
        GspsBadgeRole,      // a presentation state refers to the file
        SelectedRole,
        SelectionModeRole,
    };
    // What the rows are made from.
    struct Files {
        QStringList localFiles;
        QSet<QString> hidden;  // presentation states, not listed
        QSet<QString> locallyAnnotated;
        QSet<QString> gspsAnnotated;
        QString folder;  // subtitles are relative to it
    };

    LocalFileModel(Files files, LocalFilesLogic::Selection selection, QObject *parent = nullptr);
    // The rows for the new listing, badges and selection: the files gone
    // removed and the new ones inserted where they fall, so that the rows
    // that stay keep the list's current row and scroll place; a reset only
    // for a listing all new or in another order.
    void update(Files files, LocalFilesLogic::Selection selection);

    // A row's icon, by the end of its path.
    static Icon iconFor(const QString &path);

    QString path(int row) const { return m_visible.at(row); }
    int rowOf(const QString &path) const { return int(m_visible.indexOf(path)); }
    bool selectionMode() const { return m_selection.mode; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    // Removes and inserts rows toward the listing; false when the rows kept
    // stand in another order.
    bool moveTo(const QStringList &visible);

    Files m_files;
    QStringList m_visible;
    LocalFilesLogic::Selection m_selection;
};
