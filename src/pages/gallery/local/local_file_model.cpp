#include "pages/gallery/local/local_file_model.h"

LocalFileModel::LocalFileModel(Files files, LocalFilesLogic::Selection selection, QObject *parent)
    : QAbstractListModel(parent),
      m_files(std::move(files)),
      m_visible(LocalFilesLogic::visibleFiles(m_files.localFiles, m_files.hidden)),
      m_selection(std::move(selection))
{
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
