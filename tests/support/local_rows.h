#pragma once

// A row of the local files' list as the tests reach it: the shown list, the
// row of a file scrolled into view, what its roles say and where its parts
// are painted. Clicks and presses go to the list's viewport at those
// places, as the mouse's would; the menu opens as its button opens it.

#include "pages/gallery/local/local_file_delegate.h"
#include "pages/gallery/local/local_file_list.h"
#include "pages/gallery/local/local_file_model.h"
#include "shell/press_gestures.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QTest>

struct LocalRow {
    QPointer<LocalFileList> view;
    int row = -1;

    explicit operator bool() const { return view && row >= 0 && row < view->fileModel()->rowCount(); }

    QVariant data(int role) const { return view->fileModel()->data(view->fileModel()->index(row), role); }
    QString path() const { return data(LocalFileModel::PathRole).toString(); }
    QString title() const { return data(LocalFileModel::DisplayNameRole).toString(); }
    QString subtitle() const { return data(LocalFileModel::SubtitleRole).toString(); }
    LocalFileDelegate::Parts parts() const { return view->rowParts(row); }
    // The tooltip the list shows over the middle of a part.
    QString toolTipAt(const QRect &part) const
    {
        return LocalFileDelegate::toolTip(LocalFileDelegate::partAt(parts(), part.center()));
    }
    // A point of the card, from its top left.
    QPoint onCard(QPoint offset) const { return parts().card.topLeft() + offset; }
    void click(const QPoint &at) const { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at); }
    // A press held past the press-and-hold time, then let go. The held row's
    // list is built again as selected; the release goes to the old list
    // while it still exists, as the mouse's grab would send it.
    void pressAndHold(const QPoint &at) const
    {
        QPointer<QWidget> pressed(view->viewport());
        QTest::mousePress(pressed, Qt::LeftButton, {}, at);
        QTest::qWait(TapAndHold::holdIntervalMs() + 150);
        if (pressed) QTest::mouseRelease(pressed, Qt::LeftButton, {}, at);
    }
    // The menu of the row, as a press on its three-dot button opens it; the
    // release reaches the menu above the button, which keeps it open. A menu
    // left open (its action triggered by the test) is closed first.
    QMenu *menu() const
    {
        if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
        const QRect button = parts().menu;
        if (button.isNull()) return nullptr;
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, button.center());
        QMenu *shown = nullptr;
        for (QMenu *m : view->findChildren<QMenu *>(QStringLiteral("rowMenuPopup")))
            if (m->isVisible()) shown = m;
        const QPoint at = view->viewport()->mapToGlobal(button.center());
        if (shown) QTest::mouseRelease(shown, Qt::LeftButton, {}, shown->mapFromGlobal(at));
        else QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, button.center());
        return shown;
    }
    // A key on the list with this row current.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) const
    {
        view->setCurrentIndex(view->fileModel()->index(row));
        QTest::keyClick(view, key, modifiers);
    }
};

// The visible local list (a rebuilt list goes later).
inline LocalFileList *shownLocalList(QWidget *root)
{
    for (LocalFileList *v : root->findChildren<LocalFileList *>(QStringLiteral("localList")))
        if (v->isVisible()) return v;
    return nullptr;
}

// The paths of the shown list's rows, in list order.
inline QStringList shownPaths(QWidget *root)
{
    QTest::qWait(1);  // a rebuilt list gets its size
    QStringList paths;
    LocalFileList *view = shownLocalList(root);
    if (!view) return paths;
    for (int i = 0; i < view->fileModel()->rowCount(); ++i) paths << view->fileModel()->path(i);
    return paths;
}

// The shown row of the file, or none.
inline LocalRow localRow(QWidget *root, const QString &path)
{
    QTest::qWait(1);
    LocalFileList *view = shownLocalList(root);
    if (!view) return {};
    const int row = view->fileModel()->rowOf(path);
    return row < 0 ? LocalRow{} : LocalRow{view, row};
}
