#pragma once

// A list whose rows a RowDelegate paints as cards, with what each such list
// does on a desktop: a press on a part of a row let go where it started is
// a tap, one held for the press-and-hold time a long press, and a drag is
// neither (it scrolls the list, or is a swipe of the row's own); the card
// under the mouse lights up; the arrow keys, Home, End and the page keys
// move the current row; the list is one Tab stop. The rows are laid out a
// batch at a time, with room below the last.

#include "pages/gallery/kit/row_delegate.h"

#include <QListView>
#include <QPointF>

class RowListView : public QListView {
    Q_OBJECT
public:
    // The model and the delegate become the list's.
    RowListView(QAbstractItemModel *model, RowDelegate *delegate, QWidget *parent = nullptr);

    // Room below the last row.
    void setBottomPadding(int pixels);
    int bottomPadding() const { return m_bottomPadding; }

    // The rows are laid out a batch at a time, the first batch before the
    // first paint and the others while the application is idle; this lays
    // out the rest at once.
    static constexpr int rowsPerBatch = 100;
    void layOutAll();
    // The row's place in the viewport, scrolled into view.
    QRect rowRect(int row);
    // Scrolls to where the list it replaces stands, once laid out.
    void keepScrollOf(const RowListView &previous);

protected:
    // A press on a part of a row (the delegate's number, never 0): true when
    // the press is done with at once, so neither a tap nor a hold follows.
    virtual bool rowPressed(int row, int part);
    // Whether a press held on the part is a long press.
    virtual bool holdable(int part) const;
    virtual void rowHeld(int row, int part);
    // A press let go on its row where it started; the part under the release.
    virtual void rowTapped(int row, int pressPart, int releasePart) = 0;
    // While true, presses are refused (a row's question is open).
    virtual bool busy() const { return false; }

    // The press in progress (row -1 for none), for a list that drags a row
    // itself; endPress() forgets it, so no tap or hold follows.
    int pressRow() const { return m_pressRow; }
    int pressPart() const { return m_pressPart; }
    QPointF pressPos() const { return m_pressPos; }
    void endPress();

    RowDelegate *rowDelegate() const { return m_delegate; }
    // The option the delegate paints the row with, at the row's place.
    QStyleOptionViewItem rowOption(const QModelIndex &index) const;
    int partUnder(const QModelIndex &index, const QPoint &pos) const;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void updateGeometries() override;

private:
    void updateRow(int row);

    RowDelegate *m_delegate;
    int m_bottomPadding = 0;
    int m_pendingScroll = -1;
    int m_pressRow = -1;
    int m_pressPart = 0;
    QPointF m_pressPos;
    bool m_held = false;
};
