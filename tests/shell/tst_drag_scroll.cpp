#include "shell/drag_scroll.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {
// The mouse stays where the screen has it while the widget under it moves.
void send(QWidget *target, QEvent::Type type, QPointF global, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, target->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// A press on the widget, moves by (dx, dy) in steps, and a release.
void drag(QWidget *target, QPointF from, qreal dx, qreal dy)
{
    const QPointF start = target->mapToGlobal(from);
    send(target, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= 5; ++i)
        send(target, QEvent::MouseMove, start + QPointF(dx, dy) * (i / 5.0), Qt::NoButton, Qt::LeftButton);
    send(target, QEvent::MouseButtonRelease, start + QPointF(dx, dy), Qt::LeftButton, Qt::NoButton);
}
}  // namespace

class TestDragScroll : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_area = std::make_unique<QScrollArea>();
        m_area->setWidgetResizable(true);
        m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        for (int i = 0; i < 30; ++i) {
            auto *button = new QPushButton(QStringLiteral("row %1").arg(i));
            button->setMinimumHeight(40);
            column->addWidget(button);
        }
        m_area->setWidget(content);
        m_area->resize(300, 300);
        enableDragScrolling(m_area.get());
        m_area->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_area.get()));
        m_button = content->findChildren<QPushButton *>().at(2);
    }
    void cleanup() { m_area.reset(); }

    // Dragged up by 100: the list follows, and the pressed row is not clicked.
    void dragScrollsWithoutClicking()
    {
        QSignalSpy clicked(m_button, &QPushButton::clicked);
        drag(m_button, QPointF(20, 20), 0, -100);
        QCOMPARE(m_area->verticalScrollBar()->value(), 100);
        QCOMPARE(clicked.count(), 0);
        QVERIFY(!m_button->isDown());
        drag(m_button, QPointF(20, 20), 0, 60);
        QCOMPARE(m_area->verticalScrollBar()->value(), 40);
    }

    void clickStaysAClick()
    {
        QSignalSpy clicked(m_button, &QPushButton::clicked);
        drag(m_button, QPointF(20, 20), 1, 1);
        QCOMPARE(clicked.count(), 1);
        QCOMPARE(m_area->verticalScrollBar()->value(), 0);
    }

    // Sideways, where the area cannot scroll: the drag is the row's own.
    void sidewaysDragIsLeftToTheRow()
    {
        QSignalSpy clicked(m_button, &QPushButton::clicked);
        drag(m_button, QPointF(20, 20), 40, 0);
        QCOMPARE(m_area->verticalScrollBar()->value(), 0);
        QCOMPARE(clicked.count(), 1);  // released on the button
    }

private:
    std::unique_ptr<QScrollArea> m_area;
    QPushButton *m_button = nullptr;
};

QTEST_MAIN(TestDragScroll)
#include "tst_drag_scroll.moc"
