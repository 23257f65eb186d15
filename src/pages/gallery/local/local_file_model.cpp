#include "pages/gallery/local/local_file_model.h"

LocalFileModel::LocalFileModel(Files files, LocalFilesLogic::Selection selection, QObject *parent)
    : QAbstractListModel(parent),
      m_files(std::move(files)),
      m_visible(LocalFilesLogic::visibleFiles(m_files.localFiles, m_files.hidden)),
      m_selection(std::move(selection))
{
}

void LocalFileModel::update(Files files, LocalFilesLogic::Selection selection)
{
    const QStringList visible = LocalFilesLogic::visibleFiles(files.localFiles, files.hidden);
    const bool badges = files.locallyAnnotated != m_files.locallyAnnotated || files.gspsAnnotated != m_files.gspsAnnotated ||
                        files.folder != m_files.folder;
    const bool mode = selection.mode != m_selection.mode;
    const bool selected = selection.files != m_selection.files;
    m_files = std::move(files);
    m_selection = std::move(selection);
    if (visible != m_visible) {
        if (!moveTo(visible)) {
            beginResetModel();
            m_visible = visible;
            endResetModel();
            return;
        }
    }
    if (m_visible.isEmpty()) return;
    // The badges and the checkbox narrow the title: the heights may change.
    if (badges || mode) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    else if (selected) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

bool LocalFileModel::moveTo(const QStringList &visible)
{
    if (m_visible.isEmpty() || visible.isEmpty()) return false;
    const QSet<QString> next(visible.cbegin(), visible.cend());
    // The files gone, a run at a time from the end.
    for (int row = int(m_visible.size()) - 1; row >= 0;) {
        if (next.contains(m_visible.at(row))) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !next.contains(m_visible.at(first - 1))) --first;
        beginRemoveRows({}, first, row);
        m_visible.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }
    // The new ones, where they fall in the listing.
    const QSet<QString> kept(m_visible.cbegin(), m_visible.cend());
    for (int row = 0; row < visible.size(); ++row) {
        if (kept.contains(visible.at(row))) continue;
        if (row > m_visible.size()) return false;
        beginInsertRows({}, row, row);
        m_visible.insert(row, visible.at(row));
        endInsertRows();
    }
    return m_visible == visible;
}

Icon LocalFileModel::iconFor(const QString &path)
{
    switch (LocalFilesLogic::fileIcon(path)) {
    case LocalFilesLogic::FileIcon::MedicalInformation: return Icon::MedicalInformation;
    case LocalFilesLogic::FileIcon::VideoCamera: return Icon::Videocam;
    case LocalFilesLogic::FileIcon::Image: return Icon::Picture;
    case LocalFilesLogic::FileIcon::File: break;
    }
    return Icon::File;
}

int LocalFileModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_visible.size());
}

QHash<int, QByteArray> LocalFileModel::roleNames() const
{
    return {{DisplayNameRole, "displayName"}, {PathRole, "path"},         {SubtitleRole, "subtitle"},
            {IconRole, "icon"},               {LocalBadgeRole, "localBadge"}, {GspsBadgeRole, "gspsBadge"},
            {SelectedRole, "selected"},       {SelectionModeRole, "selectionMode"}};
}

QVariant LocalFileModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const QString &file = m_visible.at(index.row());
    switch (role) {
    case DisplayNameRole: return LocalFilesLogic::displayName(file);
    case PathRole: return file;
    case SubtitleRole: return LocalFilesLogic::relativePath(file, m_files.folder);
    case IconRole: return QVariant::fromValue(iconFor(file));
    case LocalBadgeRole: return m_files.locallyAnnotated.contains(file);
    case GspsBadgeRole: return m_files.gspsAnnotated.contains(file);
    case SelectedRole: return m_selection.files.contains(file);
    case SelectionModeRole: return m_selection.mode;
    default: break;
    }
    return {};
}
