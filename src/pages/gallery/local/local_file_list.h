#pragma once

// The local files' list: the rows of a LocalFileModel painted by a
// LocalFileDelegate. A tap or Enter on a row is the row's tap (the viewer,
// or the selection's toggle in selection mode), and so is a tap on its
// checkbox and Space in selection mode; a press held is the long press; the
// three-dot button, the menu key or Shift+F10 open the row's menu at the
// button; Delete on the current row asks for its deletion.

#include "pages/gallery/kit/row_list_view.h"
#include "pages/gallery/local/local_file_delegate.h"

#include <QPointer>

#include <functional>

class LocalFileModel;
class QMenu;

class LocalFileList : public RowListView {
    Q_OBJECT
public:
    // Fills a row's menu as it opens.
    using FillMenu = std::function<void(QMenu *menu, const QString &path)>;

    LocalFileList(LocalFileModel *model, const AppTheme &theme, QWidget *parent = nullptr);
    LocalFileModel *fileModel() const { return m_model; }

    // The cards in the theme's colours, the rows where they stand.
    void setTheme(const AppTheme &theme);

    void setFillMenu(FillMenu fill) { m_fillMenu = std::move(fill); }
    // The row's menu, shown at its button; none in selection mode.
    QMenu *openMenu(int row);
    // Where the row's parts are painted now, the row scrolled into view.
    LocalFileDelegate::Parts rowParts(int row);

Q_SIGNALS:
    void tapped(const QString &path);
    void longPressed(const QString &path);
    void deleteAsked(const QString &path);

protected:
    bool rowPressed(int row, int part) override;
    bool holdable(int part) const override;
    void rowHeld(int row, int part) override;
    void rowTapped(int row, int pressPart, int releasePart) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    LocalFileModel *m_model;
    LocalFileDelegate *m_delegate;
    FillMenu m_fillMenu;
    QPointer<QMenu> m_menu;
};
