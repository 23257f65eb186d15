#pragma once

// The list of one browser level: its rows from a LevelModel, painted by a
// LevelDelegate. A tap or Enter opens a row; arrow keys move between rows;
// a row dragged toward the start side past its threshold, or Delete on the
// current row, asks for the deletion and springs back (the list changes
// only through the re-query that follows); a series' two buttons.

#include "pages/gallery/kit/level_delegate.h"

#include <QCoro/QCoroTask>
#include <QListView>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>

class LevelModel;

class LevelView : public QListView {
    Q_OBJECT
public:
    using Delete = std::function<QCoro::Task<>(int row)>;

    static constexpr qreal dismissFraction = 0.4;
    static constexpr int animationMs = 180;

    LevelView(LevelModel *model, QWidget *parent = nullptr);
    LevelModel *levelModel() const { return m_model; }

    // Room below the last row.
    void setBottomPadding(int pixels);
    int bottomPadding() const { return m_bottomPadding; }
    // What a swipe or Delete runs for a swipeable row.
    void setDelete(Delete run) { m_delete = std::move(run); }

    // The rows are laid out a batch at a time, the first batch before the
    // first paint and the others while the application is idle; this lays
    // out the rest at once.
    static constexpr int rowsPerBatch = 100;
    void layOutAll();
    // The row's place in the viewport, scrolled into view.
    QRect rowRect(int row);
    // Runs what a finished swipe runs: the deletion's question, then the
    // spring back.
    QCoro::Task<> dismissRow(int row);
    bool isAsking() const { return m_asking; }
    qreal swipeOffset(int row) const { return row == m_swipeRow ? m_offset : 0; }
    // The card under the mouse lights up; the margins around it do not.
    bool isHovered(int row, const QRect &card) const { return row == m_hoverRow && card.contains(m_hoverPos); }

Q_SIGNALS:
    void opened(int row);
    void buttonClicked(int row, LevelDelegate::Part part);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void updateGeometries() override;

private:
    bool swipeable(int row) const;
    int swipeWidth() const;
    void setOffset(qreal offset);
    void animateTo(qreal offset);

    LevelModel *m_model;
    Delete m_delete;
    int m_bottomPadding = 0;
    // The press: its row, the part it fell on, where; a drag of that row.
    int m_pressRow = -1;
    LevelDelegate::Part m_pressPart = LevelDelegate::Part::None;
    QPointF m_pressPos;
    bool m_dragging = false;
    // The row swiped or asking, and how far it has slid.
    int m_swipeRow = -1;
    qreal m_offset = 0;
    bool m_asking = false;
    QVariantAnimation m_animation;
    int m_hoverRow = -1;
    QPoint m_hoverPos;
};
