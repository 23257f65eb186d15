/*
 * Connects the row view's press, hold and tap hooks and the keyboard to the list's signals and to
 * a row's popup menu. The constructor gives the base a new LocalFileDelegate and keeps it, cast,
 * for setTheme(); rowParts() measures a row with the delegate's static layout and the view's
 * option. openMenu() closes any open menu, asks the FillMenu callback for the entries and drops
 * the new menu below the row's button.
 */
#include "pages/gallery/local/local_file_list.h"

#include "pages/gallery/local/local_file_model.h"

#include <QKeyEvent>
#include <QMenu>

using Part = LocalFileDelegate::Part;

LocalFileList::LocalFileList(LocalFileModel *model, const AppTheme &theme, QWidget *parent)
    : RowListView(model, new LocalFileDelegate(theme), parent), m_model(model)
{
    // The cast holds because the constructor handed the base a LocalFileDelegate.
    m_delegate = static_cast<LocalFileDelegate *>(rowDelegate());
}

void LocalFileList::setTheme(const AppTheme &theme)
{
    m_delegate->setTheme(theme);
    viewport()->update();
}

LocalFileDelegate::Parts LocalFileList::rowParts(int row)
{
    const QModelIndex index = m_model->index(row);
    if (!index.isValid()) return {};
    rowRect(row);
    return LocalFileDelegate::parts(index, rowOption(index));
}

QMenu *LocalFileList::openMenu(int row)
{
    if (m_menu) m_menu->close();
    // Any open menu closes first, even when no new one opens: with no filler, a row out of range
    // or selection mode.
    if (!m_fillMenu || row < 0 || row >= m_model->rowCount() || m_model->selectionMode()) return nullptr;
    const QRect button = rowParts(row).menu;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowMenuPopup"));
    // The menu is deleted on close, so m_menu, a QPointer, goes null once the menu is gone.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    m_fillMenu(menu, m_model->path(row));
    m_menu = menu;
    // Below the button, as a tool button's menu drops.
    menu->popup(viewport()->mapToGlobal(button.bottomLeft() + QPoint(0, 1)));
    return menu;
}

bool LocalFileList::rowPressed(int row, int part)
{
    // The button's menu opens on the press, as a tool button's does.
    if (Part(part) != Part::Menu) return false;
    openMenu(row);
    return true;
}

bool LocalFileList::holdable(int part) const
{
    // A held press on the checkbox is not a long press.
    return Part(part) != Part::Checkbox;
}

void LocalFileList::rowHeld(int row, int)
{
    Q_EMIT longPressed(m_model->path(row));
}

void LocalFileList::rowTapped(int row, int, int releasePart)
{
    // A release in the gap around a card is no tap; the press's part is not checked.
    if (Part(releasePart) != Part::None) Q_EMIT tapped(m_model->path(row));
}

void LocalFileList::mouseDoubleClickEvent(QMouseEvent *event)
{
    // One tap: a second toggle would undo the first.
    event->accept();
}

void LocalFileList::keyPressEvent(QKeyEvent *event)
{
    const int row = currentIndex().isValid() ? currentIndex().row() : -1;
    const bool selecting = m_model->selectionMode();
    if (row >= 0) {
        const QString path = m_model->path(row);
        const bool menuKey =
            event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
        // Return and Enter always tap, Space only in selection mode and Delete only outside it;
        // other keys go on to the menu-key check and then to QListView.
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: Q_EMIT tapped(path); return;
        case Qt::Key_Space:
            if (!selecting) break;
            Q_EMIT tapped(path);
            return;
        case Qt::Key_Delete:
            if (selecting) break;
            Q_EMIT deleteAsked(path);
            return;
        default: break;
        }
        if (menuKey && !selecting) {
            openMenu(row);
            return;
        }
    }
    QListView::keyPressEvent(event);
}
