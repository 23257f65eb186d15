/*
 * Serves the visible files as a flat list model, each row's roles read from the current Files and
 * Selection. update() compares the new state with the old. A changed listing goes through
 * moveTo(), which removes the files gone and inserts the new ones in place, with a reset when that
 * cannot reach the new order. After that, only the rows whose badges or check changed are
 * reported, in runs, or every row when the folder or the mode changed.
 */
#include "pages/gallery/local/local_file_model.h"

#include <utility>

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
    // The folder changes every subtitle, the mode every row's width.
    const bool everyRow = files.folder != m_files.folder || selection.mode != m_selection.mode;
    // The old values are kept for the comparisons below.
    const Files before = std::exchange(m_files, std::move(files));
    const LocalFilesLogic::Selection was = std::exchange(m_selection, std::move(selection));
    if (visible != m_visible) {
        // When moveTo() cannot reach the new order, a reset replaces whatever it had removed or
        // inserted.
        if (!moveTo(visible)) {
            beginResetModel();
            m_visible = visible;
            endResetModel();
            return;
        }
    }
    // An empty list has no rows to report, and index(0) would be invalid.
    if (m_visible.isEmpty()) return;
    // The badges and the checkbox narrow the title: the heights may change.
    if (everyRow) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
        return;
    }
    const bool badges = before.locallyAnnotated != m_files.locallyAnnotated || before.gspsAnnotated != m_files.gspsAnnotated;
    const bool selected = was.files != m_selection.files;
    if (!badges && !selected) return;
    // Only the rows whose badges or check changed, a run of rows at a time:
    // the list measures again only what changed.
    auto changeOf = [&](const QString &file) {
        // Bit 1 marks a badge change and bit 2 a check change; a row with both has 3.
        int change = 0;
        if (badges && (before.locallyAnnotated.contains(file) != m_files.locallyAnnotated.contains(file) ||
                       before.gspsAnnotated.contains(file) != m_files.gspsAnnotated.contains(file)))
            change |= 1;
        if (selected && was.files.contains(file) != m_selection.files.contains(file)) change |= 2;
        return change;
    };
    // A badge may change the height, which the list hears as a change of
    // every role; a check changes one.
    auto rolesOf = [](int change) { return change & 1 ? QList<int>() : QList<int>{SelectedRole}; };
    const int rows = rowCount();
    for (int row = 0; row < rows;) {
        const int change = changeOf(m_visible.at(row));
        if (!change) {
            ++row;
            continue;
        }
        int last = row;
        while (last + 1 < rows && changeOf(m_visible.at(last + 1)) == change) ++last;
        Q_EMIT dataChanged(index(row), index(last), rolesOf(change));
        row = last + 1;
    }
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
    // Each new file is inserted at its index in the new listing, which is its place once the rows
    // before it are in order; an index past the end fails.
    for (int row = 0; row < visible.size(); ++row) {
        if (kept.contains(visible.at(row))) continue;
        if (row > m_visible.size()) return false;
        beginInsertRows({}, row, row);
        m_visible.insert(row, visible.at(row));
        endInsertRows();
    }
    // Only equality proves the order: b, a becoming a, b removes and inserts nothing, yet returns
    // false, so update() resets.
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
    // A flat list: a valid parent has no children.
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
    // Rows out of range and unknown roles give an empty QVariant.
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
