#pragma once

#include "plugins/adaptive_viewport/fold_posture.h"

#include <QList>
#include <QPointer>
#include <QWidget>

// The three bands of a layout split at a fold: the upper view, the fold
// itself (empty) and the lower view.
struct TabletopBands {
    qreal top = 0;
    qreal fold = 0;
    qreal bottom = 0;
    bool showBottom = false;

    bool operator==(const TabletopBands &) const = default;
};

// The bands for a fold given in window coordinates, inside a layout whose
// top edge is at layoutTop (window coordinates) and whose available height
// is maxHeight. An unbounded height (infinite or not a number) gives the
// upper view its own height and shows no lower view.
TabletopBands tabletopBands(const TabletopFold &fold, qreal layoutTop, qreal maxHeight, qreal topViewHeight = 0);

// A column of the upper view, the fold and the lower view, filling the
// width. A new fold moves the bands; the views themselves stay as they are.
class TabletopLayout : public QWidget {
    Q_OBJECT
public:
    TabletopLayout(TabletopFold fold, QWidget *top, QWidget *bottom, QWidget *parent = nullptr);

    TabletopFold fold() const { return m_fold; }
    void setFold(TabletopFold fold);
    QWidget *topView() const { return m_topView; }
    QWidget *bottomView() const { return m_bottomView; }

    // The layout's own top edge in window coordinates, as last measured.
    qreal measuredTop() const { return _top; }
    TabletopBands bands() const;
    // How many times the bands were laid out (a measure that found nothing
    // new lays out nothing).
    int layoutCount() const { return m_layoutCount; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Every parent up to the window moves this layout in the window when it
    // moves, resizes or lays out its children.
    void watchAncestors();
    void relayout();
    void scheduleMeasure();
    void _measure();

    TabletopFold m_fold;
    QPointer<QWidget> m_topView;
    QPointer<QWidget> m_bottomView;
    QList<QPointer<QWidget>> m_ancestors;
    qreal _top = 0;
    bool m_measureQueued = false;
    int m_layoutCount = 0;
};
