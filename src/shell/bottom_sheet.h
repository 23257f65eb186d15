#pragma once

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>

#include <optional>

class QFrame;

// A sheet of a set height that the user drags between two heights by its
// handle (fractions of the window's height).
struct SheetDrag {
    qreal initial = 0.5;
    qreal min = 0.3;
    qreal max = 0.8;
};

// A modal sheet rising from the bottom of the window over a dimmed page.
// A click on the dimmed part or Escape closes it with no result; the
// content closes it with a value through close(value), and the context
// (the page that opened it) closes it, with no result, when it goes.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Takes the content; heightFraction caps the sheet's height (0..1 of the window).
    BottomSheet(QWidget *context, QWidget *content, qreal heightFraction = 0.9);
    // A sheet with a drag handle at its top, opening at drag.initial.
    BottomSheet(QWidget *context, QWidget *content, SheetDrag drag);
    // A sheet that goes with its window still ends its wait, with no result.
    ~BottomSheet() override;

    QWidget *content() const { return m_content; }
    QFrame *panel() const { return m_panel; }
    bool isOpen() const { return m_open; }
    // The handle of a draggable sheet, else null.
    QWidget *dragHandle() const { return m_handle; }
    qreal heightFraction() const { return m_heightFraction; }

    // The sheet that holds the widget, if any.
    static BottomSheet *of(const QWidget *widget);

public Q_SLOTS:
    void close(const QVariant &result = {});

Q_SIGNALS:
    void finished(const QVariant &result);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    void build(QWidget *context);

    QFrame *m_panel = nullptr;
    QWidget *m_handle = nullptr;
    std::optional<SheetDrag> m_drag;
    QWidget *m_content = nullptr;
    qreal m_heightFraction = 0.9;
    bool m_open = true;
};

// Shows the content in a sheet and waits for its result (none when dismissed).
QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, qreal heightFraction = 0.9);
QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, SheetDrag drag);
