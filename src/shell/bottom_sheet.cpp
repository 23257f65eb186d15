/*
 * Builds a modal sheet over the whole window and reports how it ended. A constructor clamps the
 * height settings, and build() puts the content in a panel, watches the window's resizes and the
 * opening page's destruction, then shows the sheet. place() lays the panel at the bottom. close()
 * or the destructor emits finished once, and showBottomSheet forwards that through a ResultRelay
 * to its awaiting caller.
 */
#include "shell/bottom_sheet.h"

#include "shell/app_style.h"
#include "shell/result_relay.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

// The sheet is a child of the top-level window, not of the context, so it can cover the whole
// window; a fraction outside 0.1..1 is clamped.
BottomSheet::BottomSheet(QWidget *context, QWidget *content, qreal heightFraction)
    : QWidget(context->window()), m_content(content), m_heightFraction(qBound(0.1, heightFraction, 1.0))
{
    build(context);
}

BottomSheet::BottomSheet(QWidget *context, QWidget *content, SheetDrag drag)
    : QWidget(context->window()), m_drag(drag), m_content(content)
{
    // Clamped in this order so that min ≤ max ≤ 1 and the start lies between them; min 0.05, max
    // 0.02 and initial 0.5 give min 0.1, max 0.1 and a start of 0.1.
    m_drag->min = qBound(0.1, m_drag->min, 1.0);
    m_drag->max = qBound(m_drag->min, m_drag->max, 1.0);
    m_heightFraction = qBound(m_drag->min, drag.initial, m_drag->max);
    build(context);
}

namespace {
// The grey bar a draggable sheet is held by.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("bottomSheetHandle"));
        setFixedHeight(20);
        setCursor(Qt::SizeVerCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette().color(QPalette::Mid));
        const QRectF bar(width() / 2.0 - 20, 6, 40, 4);
        p.drawRoundedRect(bar, 2, 2);
    }
};
}  // namespace

void BottomSheet::build(QWidget *context)
{
    setObjectName(QStringLiteral("bottomSheet"));
    // Strong focus, with setFocus at the end of build, lets key presses such as Escape reach the
    // sheet.
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("bottomSheetPanel"));
    // Its colour and rounded top are the sheet's rule for #bottomSheetPanel.
    AppStyle::followPalette();
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(16, m_drag ? 4 : 16, 16, 16);
    layout->setSpacing(4);
    if (m_drag) {
        m_handle = new DragHandle(m_panel);
        m_handle->installEventFilter(this);
        layout->addWidget(m_handle);
    }
    m_content->setParent(m_panel);
    layout->addWidget(m_content, 1);

    parentWidget()->installEventFilter(this);
    // The sheet covers the window but belongs to the page that opened it.
    if (context != parentWidget()) connect(context, &QObject::destroyed, this, [this] { close(); });
    place();
    show();
    raise();
    setFocus();
}

BottomSheet::~BottomSheet()
{
    // m_open makes finished fire once: after close() it is false and the destructor stays silent.
    if (m_open) {
        m_open = false;
        Q_EMIT finished(QVariant());
    }
}

BottomSheet *BottomSheet::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto sheet = qobject_cast<const BottomSheet *>(w)) return const_cast<BottomSheet *>(sheet);
    return nullptr;
}

void BottomSheet::close(const QVariant &result)
{
    if (!m_open) return;
    m_open = false;
    hide();
    Q_EMIT finished(result);
    deleteLater();
}

bool BottomSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) place();
    if (m_handle && watched == m_handle) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Taking the left press keeps it on the handle instead of passing it up to the sheet,
            // so the moves that follow reach this filter.
            return static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        case QEvent::MouseMove:
            if (auto *mouse = static_cast<QMouseEvent *>(event); mouse->buttons() & Qt::LeftButton) {
                // The panel's top follows the pointer, within the sheet's range.
                const QWidget *window = parentWidget();
                const qreal y = window->mapFromGlobal(mouse->globalPosition()).y();
                // Window 800 high, pointer at y 200: (800 − 200) / 800 = 0.75, inside the default
                // 0.3..0.8; qMax avoids a division by zero on an empty window.
                m_heightFraction = qBound(m_drag->min, (window->height() - y) / qMax(1, window->height()), m_drag->max);
                place();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BottomSheet::mousePressEvent(QMouseEvent *event)
{
    // The press position and the panel's geometry are both in the sheet's coordinates, so only a
    // press on the dimmed area outside the panel dismisses.
    if (!m_panel->geometry().contains(event->position().toPoint())) close();
}

void BottomSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BottomSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));  // the dimmed page
}

void BottomSheet::place()
{
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    const int width = qMin(window->width(), 720);
    const int maxHeight = int(window->height() * m_heightFraction);
    // Draggable sheets take the full set height; others shrink to the content, at least 120 but
    // never above the cap. Window 1000×800 at 0.9 with a panel hint of 300: height min(720, 300) =
    // 300, width 720, panel at x 140, y 500.
    const int height = m_drag ? maxHeight : qMin(maxHeight, qMax(m_panel->sizeHint().height(), 120));
    m_panel->setGeometry((window->width() - width) / 2, window->height() - height, width, height);
}


QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, qreal heightFraction)
{
    ResultRelay relay;
    // The sheet deletes itself after finishing; the relay lives in this coroutine frame, so the
    // connection ends when the coroutine returns.
    auto *sheet = new BottomSheet(context, content, heightFraction);
    QObject::connect(sheet, &BottomSheet::finished, &relay, &ResultRelay::ready);
    const QVariant result = co_await qCoro(&relay, &ResultRelay::ready);
    co_return result;
}

QCoro::Task<QVariant> showBottomSheet(QWidget *context, QWidget *content, SheetDrag drag)
{
    ResultRelay relay;
    auto *sheet = new BottomSheet(context, content, drag);
    QObject::connect(sheet, &BottomSheet::finished, &relay, &ResultRelay::ready);
    const QVariant result = co_await qCoro(&relay, &ResultRelay::ready);
    co_return result;
}
