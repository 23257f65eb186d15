#pragma once

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>

class QFrame;

// A modal sheet rising from the bottom of the window over a dimmed page.
// A click on the dimmed part or Escape closes it with no result; the
// content closes it with a value through close(value).
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    // Takes the content; heightFraction caps the sheet's height (0..1 of the window).
    BottomSheet(QWidget *context, QWidget *content, qreal heightFraction = 0.9);
    // A sheet that goes with its window still ends its wait, with no result.
    ~BottomSheet() override;

    QWidget *content() const { return m_content; }
    QFrame *panel() const { return m_panel; }
    bool isOpen() const { return m_open; }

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

    QFrame *m_panel = nullptr;
    QWidget *m_content = nullptr;
    qreal m_heightFraction;
    bool m_open = true;
};

// Shows the content in a sheet and waits for its result (none when dismissed).
QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, qreal heightFraction = 0.9);
