#pragma once

// A list whose rows a RowDelegate paints as cards, with what each such list
// does on a desktop: a press on a part of a row let go where it started is
// a tap, one held for the press-and-hold time a long press, and a drag is
// neither (it scrolls the list, or is a swipe of the row's own); the card
// under the mouse lights up; the arrow keys, Home, End and the page keys
// move the current row; the list is one Tab stop. There is room below the
// last row.
//
// The list lays its rows out itself: the rows in view are measured before
// they are painted, the others a batch at a time while the application is
// idle, each counted meanwhile at the height last measured. A list of many
// thousand rows so shows its first rows at once, and a row measured above
// the ones in view does not move them.

#include "pages/gallery/kit/row_delegate.h"

#include <QBasicTimer>
#include <QListView>
#include <QPointF>
#include <QVector>

#include <optional>

class RowListView : public QListView {
    Q_OBJECT
public:
    // The model and the delegate become the list's.
    RowListView(QAbstractItemModel *model, RowDelegate *delegate, QWidget *parent = nullptr);

    // Room below the last row.
    void setBottomPadding(int pixels);
    int bottomPadding() const { return m_bottomPadding; }

    // The rows measured in each idle batch; this measures the rest at once.
    static constexpr int rowsPerBatch = 100;
    void layOutAll();
    bool isLaidOut() const { return m_unmeasured == 0; }
    // The row's place in the viewport, scrolled into view.
    QRect rowRect(int row);

    QRect visualRect(const QModelIndex &index) const override;
    QModelIndex indexAt(const QPoint &point) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    void reset() override;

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

    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void timerEvent(QTimerEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;
    // Rows inserted or removed: the others keep their heights.
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void updateGeometries() override;

private:
    void updateRow(int row);
    void rowsGone(int first, int last);

    // The layout: each row's height at the viewport's width (-1 while not
    // measured) and the top of each row (one more: the end).
    void forgetHeights();
    void matchRowCount() const;
    int heightOf(int row) const;
    int topOf(int row) const;
    int contentHeight() const { return topOf(int(m_heights.size())); }
    // The row at a height of the content, clamped to the rows.
    int rowAtY(int y) const;
    // The row at the top of the view and how far it is scrolled past (row
    // -1: the list stands at its top).
    struct Place {
        int row = -1;
        int past = 0;
    };
    Place placeNow() const;
    // The geometry for the heights now, the row of the place where it stood.
    void keepPlace(Place place);
    // Measures the rows; those in view stay where they are.
    void measure(int first, int last);
    void measureOne(int row);
    void measureInView();

    RowDelegate *m_delegate;
    int m_bottomPadding = 0;
    int m_pressRow = -1;
    int m_pressPart = 0;
    QPointF m_pressPos;
    bool m_held = false;

    mutable QVector<int> m_heights;
    mutable QVector<int> m_tops;
    mutable bool m_topsStale = true;
    mutable int m_unmeasured = 0;
    int m_estimate = 0;  // the height of a row not measured yet: the first measured
    int m_layoutWidth = -1;
    int m_nextBatch = 0;
    QBasicTimer m_batches;
    bool m_keepingPlace = false;
    // The focus ring shows once the keys are used: not for a focus a tap gave.
    bool m_ring = true;
    // Where the list stood before rows went: the current row moving off
    // them does not scroll it.
    struct Removal {
        int value = 0;
        Place place;
        int first = 0, last = 0;
    };
    std::optional<Removal> m_placeBeforeRemoval;
    std::optional<QPoint> m_enteredAt;
};
