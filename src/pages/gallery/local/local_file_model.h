#pragma once

// The local files' rows as a list model: the visible files (the listing
// without the hidden presentation states, in its order) with what a row
// shows, read through typed roles. The page builds a new model for each
// change of the listing, the badges or the selection.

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

    // A row's icon, by the end of its path.
    static Icon iconFor(const QString &path);

    QString path(int row) const { return m_visible.at(row); }
    int rowOf(const QString &path) const { return int(m_visible.indexOf(path)); }
    bool selectionMode() const { return m_selection.mode; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    Files m_files;
    QStringList m_visible;
    LocalFilesLogic::Selection m_selection;
};
