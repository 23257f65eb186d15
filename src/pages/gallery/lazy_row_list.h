#pragma once

// A scrolling list that makes a row's widget only while the row is in
// view, so a list of many thousand rows costs only the rows on screen.
// Rows are told their height for the list's width; the widgets of rows that
// scroll away are deleted.

#include <QAbstractScrollArea>
#include <QHash>
#include <QList>
#include <QVector>

#include <functional>

class LazyRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(int index)>;
    using Height = std::function<int(int index, int width)>;

    explicit LazyRowList(QWidget *parent = nullptr);

    void setRows(int count, Height height, Builder builder);
    // Space below the last row.
    void setBottomPadding(int pixels);
    int bottomPadding() const { return m_bottomPadding; }
    int rowCount() const { return m_count; }
    int contentHeight() const;

    // The widget of a row in view, else null.
    QWidget *rowWidget(int index) const { return m_built.value(index, nullptr); }
    QList<int> builtRows() const;
    // Scrolls until the row is in view (and so built).
    void scrollToRow(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;

private:
    void measure();
    void placeRows();

    int m_count = 0;
    Height m_height;
    Builder m_builder;
    int m_bottomPadding = 0;
    int m_measuredWidth = -1;
    QVector<int> m_offsets;  // top of each row; the last entry is the end
    QHash<int, QWidget *> m_built;
};
