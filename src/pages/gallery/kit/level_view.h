#pragma once

// The list of one browser level: its rows from a LevelModel, painted by a
// LevelDelegate. A tap or Enter opens a row; arrow keys move between rows;
// a row dragged toward the start side past its threshold, or Delete on the
// current row, asks for the deletion and springs back (the list changes
// only through the re-query that follows); a series' two buttons.

#include "pages/gallery/kit/level_delegate.h"
#include "pages/gallery/kit/row_list_view.h"

#include <QCoro/QCoroTask>
#include <QVariantAnimation>

#include <functional>

class LevelModel;

class LevelView : public RowListView {
    Q_OBJECT
public:
    using Delete = std::function<QCoro::Task<>(int row)>;

    static constexpr qreal dismissFraction = 0.4;
    static constexpr int animationMs = 180;

    LevelView(LevelModel *model, QWidget *parent = nullptr);
    LevelModel *levelModel() const { return m_model; }

    // What a swipe or Delete runs for a swipeable row.
    void setDelete(Delete run) { m_delete = std::move(run); }

    // Runs what a finished swipe runs: the deletion's question, then the
    // spring back.
    QCoro::Task<> dismissRow(int row);
    bool isAsking() const { return m_asking; }
    // The row opened last was opened with a key, not a tap.
    bool openedByKey() const { return m_openedByKey; }
    qreal swipeOffset(int row) const { return row == m_swipeRow ? m_offset : 0; }
    // The card under the mouse lights up; the margins around it do not.
    bool isHovered(int row, const QRect &card) const { return m_delegate->isHovered(row, card); }

Q_SIGNALS:
    void opened(int row);
    void buttonClicked(int row, LevelDelegate::Part part);

protected:
    bool busy() const override { return m_asking; }
    bool rowPressed(int row, int part) override;
    void rowTapped(int row, int pressPart, int releasePart) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool swipeable(int row) const;
    int swipeWidth() const;
    void setSwipeRow(int row);
    void setOffset(qreal offset);
    void animateTo(qreal offset);

    LevelModel *m_model;
    LevelDelegate *m_delegate;
    Delete m_delete;
    // A drag of the pressed row.
    bool m_dragging = false;
    // The row swiped or asking, and how far it has slid.
    int m_swipeRow = -1;
    qreal m_offset = 0;
    bool m_asking = false;
    bool m_openedByKey = false;
    QVariantAnimation m_animation;
};
