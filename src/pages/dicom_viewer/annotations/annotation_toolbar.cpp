/*
 * Builds the annotation toolbar. It has one ToolButton per tool entry, shown in a horizontally
 * scrolling row or, when folded, in a centred wrapping layout. Below that sit a command row
 * (colour, stroke and font menu faces, then undo, redo, delete, clear and upload) and a selection
 * line. The owner pushes state in through setModel, which moves the tools between the two hosts
 * only when folded changes and otherwise restyles in place. Taps go out through the Actions
 * callbacks, each skipped when empty. Popup menus are rebuilt on every open and paint from
 * m_model, so they show the current colour and width.
 */
#include "pages/dicom_viewer/annotations/annotation_toolbar.h"

#include "shell/app_style.h"
#include "shell/clickable.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>

namespace {

const QColor amber(0xFF, 0xC1, 0x07);
const QColor background(0x21, 0x21, 0x21);

// The model's colours are 32-bit values with alpha in the top byte (0xAARRGGBB), which fromRgba
// reads directly.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(opacity);
    return c;
}

// Rows of widgets that wrap at the width, each row centred.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget *parent) : QLayout(parent) { setContentsMargins(4, 4, 4, 4); }
    // The layout owns its items, so whatever is left in it is deleted with it.
    ~WrapLayout() override
    {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { m_items << item; }
    int count() const override { return int(m_items.size()); }
    // value() yields null past the end, which is how Qt stops walking the items.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        // Out of range gives null, which ends the take-and-delete loops here and in placeTools.
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the row arrangement without placing anything, so the parent can give the wrap widget
    // exactly the height its rows need at a width.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The hint is the largest single item plus margins, not all tools side by side, so the folded
    // toolbar can shrink to one tool per row.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override
    {
        QSize size;
        for (QLayoutItem *item : m_items) size = size.expandedTo(item->sizeHint());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Fills rows greedily and returns the height used. For example, a rect 200 wide leaves an area
    // 192 wide; items 56 wide with gaps of 4 reach 56, 116 and 176, and a fourth would need 236.
    // So three go per row, starting 8 in from the area's left edge.
    int arrange(const QRect &rect, bool place) const
    {
        const QMargins m = contentsMargins();
        const QRect area = rect.marginsRemoved(m);
        const int gap = 4;
        int y = area.top();
        qsizetype i = 0;
        while (i < m_items.size()) {
            // One row: as many items as fit, then centred.
            qsizetype end = i;
            int width = 0, height = 0;
            while (end < m_items.size()) {
                const QSize hint = m_items[end]->sizeHint();
                const int next = width + (end > i ? gap : 0) + hint.width();
                // The first item of a row is always taken, even when wider than the area, so the
                // loop always advances.
                if (end > i && next > area.width()) break;
                width = next;
                height = std::max(height, hint.height());
                ++end;
            }
            // An item wider than the area starts at the left edge instead of left of it.
            int x = area.left() + std::max(0, (area.width() - width) / 2);
            for (qsizetype k = i; k < end; ++k) {
                const QSize hint = m_items[k]->sizeHint();
                if (place) m_items[k]->setGeometry(QRect(QPoint(x, y), hint));
                x += hint.width() + gap;
            }
            y += height + gap;
            i = end;
        }
        // y stands one gap past the last row, so the gap is taken back before the height from the
        // rect's top is measured and the bottom margin is added.
        return y - gap - rect.top() + m.bottom();
    }

    QList<QLayoutItem *> m_items;
};

// A row of a menu: painted by the caller, runs its action and closes the menu.
class MenuRow : public QWidget {
public:
    // A widget row inside a QMenu: it reports a fixed size, highlights on hover and paints through
    // the caller's function.
    MenuRow(QSize size, std::function<void(QPainter &, const QRect &)> paintRow, std::function<void()> onTap,
            QWidget *parent)
        : QWidget(parent), m_size(size), m_paint(std::move(paintRow)), m_onTap(std::move(onTap))
    {
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        Clickable::attach(this, [this] {
            // The tap is copied before the menu closes, so running it does not read the row once
            // its menu is closing.
            const std::function<void()> tap = m_onTap;
            Clickable::closeMenuOf(this);
            if (tap) tap();
        });
    }
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The hover fill depends on WA_Hover above, which repaints the row on enter and leave.
        if (underMouse()) p.fillRect(rect(), white(0.08));
        m_paint(p, rect());
    }

private:
    QSize m_size;
    std::function<void(QPainter &, const QRect &)> m_paint;
    std::function<void()> m_onTap;
};

void addRow(QMenu *menu, QWidget *row)
{
    // The action belongs to the menu and shows the row widget in place of a text entry.
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(row);
    menu->addAction(action);
}

}  // namespace

ToolButton::ToolButton(Icon icon, const QString &label, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_label(label)
{
    // The object name is "tool_" followed by the label, for finding the button by its tool.
    setObjectName(QStringLiteral("tool_") + label);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    Clickable::attach(this, std::move(onTap), label);
}

void ToolButton::setSelected(bool selected)
{
    // Skips the repaint when the state is unchanged.
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

void ToolButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by a pixel so the 1 px amber border is not clipped at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_selected) {
        QColor fill = amber;
        fill.setAlphaF(0.3);
        p.setPen(QPen(amber, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, 8, 8);
    }
    const QColor ink = m_selected ? amber : white(0.7);
    // The 20 px icon is centred at the top; the label sits in the band from 28 to 46 px below it.
    p.drawPixmap(QPointF((width() - 20) / 2.0, 6), Icons::pixmap(m_icon, ink, 20));
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(0, 28, width(), 18), Qt::AlignHCenter | Qt::AlignTop, m_label);
}

SmallIconBtn::SmallIconBtn(Icon icon, const QString &tooltip, std::function<void()> onTap,
                           std::optional<quint32> color, QWidget *parent)
    : QWidget(parent), m_icon(icon), m_color(color)
{
    setToolTip(tooltip);
    setFixedSize(sizeHint());
    m_click = Clickable::attach(this, std::move(onTap), tooltip);
}

void SmallIconBtn::setEnabledState(bool enabled)
{
    // A disabled button stays visible but dimmed, with its click inactive and an arrow cursor.
    if (m_enabled == enabled) return;
    m_enabled = enabled;
    m_click->setActive(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QColor SmallIconBtn::iconColor() const
{
    if (!m_enabled) return white(0.24);
    return m_color ? argb(*m_color) : QColor(Qt::white);
}

void SmallIconBtn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(QPointF((width() - 20) / 2.0, (height() - 20) / 2.0), Icons::pixmap(m_icon, iconColor(), 20));
}

MenuFace::MenuFace(std::function<void(QPainter &, const QRectF &)> paintFace, std::function<void()> onTap,
                   QWidget *parent)
    : QWidget(parent), m_paintFace(std::move(paintFace))
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    Clickable::attach(this, std::move(onTap));
}

void MenuFace::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The caller paints the face in the 24 px band starting at x 4; the drop-down arrow follows at
    // x 28.
    m_paintFace(p, QRectF(4, 0, 24, height()));
    p.drawPixmap(QPointF(28, (height() - 18) / 2.0), Icons::pixmap(Icon::ArrowDropDown, white(0.7), 18));
}

AnnotationToolbar::AnnotationToolbar(Actions actions, QWidget *parent) : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("annotationToolbar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);

    // m_tools keeps the order of toolEntries, which setModel relies on when it matches buttons to
    // tools by index.
    for (const AnnotationEdits::ToolEntry &entry : AnnotationEdits::toolEntries()) {
        const AnnotationTool tool = entry.tool;
        m_tools << new ToolButton(AnnotationShapes::shapeOf(tool).icon, entry.label, [this, tool] {
            if (m_actions.tool) m_actions.tool(tool);
        });
    }
    m_scroller = new QScrollArea(this);
    m_scroller->setObjectName(QStringLiteral("toolScroller"));
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroller->setWidgetResizable(true);
    AppStyle::setLook(m_scroller, "viewerToolScroller");
    // The row widget gets its parent when setWidget places it in the scroller.
    m_row = new QWidget;
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_scroller->setWidget(m_row);
    // The scroller's height is that of a throwaway button plus 6, so one row of tools fits and
    // there is no vertical scroll.
    m_scroller->setFixedHeight(ToolButton(Icon::NearMe, {}, {}).sizeHint().height() + 6);
    column->addWidget(m_scroller);

    m_wrap = new QWidget(this);
    m_wrap->setObjectName(QStringLiteral("toolWrap"));
    // The layout installs itself on m_wrap through its parent, so the pointer is not needed
    // afterwards.
    auto *wrap = new WrapLayout(m_wrap);
    Q_UNUSED(wrap);
    QSizePolicy wrapPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the column ask WrapLayout how tall its rows are at the given width.
    wrapPolicy.setHeightForWidth(true);
    m_wrap->setSizePolicy(wrapPolicy);
    column->addWidget(m_wrap);

    auto *divider = new QFrame(this);
    divider->setFixedHeight(1);
    AppStyle::setLook(divider, "viewerToolbarDivider");
    column->addWidget(divider);

    auto *commands = new QHBoxLayout;
    commands->setContentsMargins(4, 0, 4, 0);
    commands->setSpacing(2);
    m_colorFace = new MenuFace(
        [this](QPainter &p, const QRectF &r) {
            p.setPen(QPen(white(0.7), 1));
            p.setBrush(argb(m_model.color));
            p.drawEllipse(QRectF(r.center().x() - 9, r.center().y() - 9, 18, 18));
        },
        [this] { openColorMenu(); }, this);
    m_colorFace->setObjectName(QStringLiteral("colorMenu"));
    m_colorFace->setToolTip(QStringLiteral("Color"));
    m_strokeFace = new MenuFace(
        [this](QPainter &p, const QRectF &r) {
            const double h = AnnotationEdits::strokeFaceHeight(m_model.strokeWidth);
            p.fillRect(QRectF(r.left() + 2, r.center().y() - h / 2, r.width() - 4, h), argb(m_model.color));
        },
        [this] { openStrokeMenu(); }, this);
    m_strokeFace->setObjectName(QStringLiteral("strokeMenu"));
    m_strokeFace->setToolTip(QStringLiteral("Stroke Width"));
    m_fontFace = new MenuFace(
        [](QPainter &p, const QRectF &r) {
            p.drawPixmap(QPointF(r.center().x() - 10, r.center().y() - 10),
                         Icons::pixmap(Icon::TextFields, Qt::white, 20));
        },
        [this] { openFontMenu(); }, this);
    m_fontFace->setObjectName(QStringLiteral("fontSizeMenu"));
    m_fontFace->setToolTip(QStringLiteral("Font Size"));
    commands->addWidget(m_colorFace);
    commands->addWidget(m_strokeFace);
    commands->addWidget(m_fontFace);
    commands->addStretch(1);
    // Wraps an action so that an empty std::function is skipped on tap; the function is copied
    // when the toolbar is built.
    const auto run = [](const std::function<void()> &f) {
        return [f] {
            if (f) f();
        };
    };
    m_undo = new SmallIconBtn(Icon::Undo, QStringLiteral("Undo"), run(m_actions.undo), {}, this);
    m_redo = new SmallIconBtn(Icon::Redo, QStringLiteral("Redo"), run(m_actions.redo), {}, this);
    // The delete and upload icons carry fixed ARGB colours; the others use white.
    m_delete = new SmallIconBtn(Icon::Delete, QStringLiteral("Delete"), run(m_actions.deleteSelected),
                                0xFFF44336u, this);
    m_clear = new SmallIconBtn(Icon::DeleteSweep, QStringLiteral("Clear All"), run(m_actions.clear), {}, this);
    m_upload = new SmallIconBtn(Icon::CloudUpload, QStringLiteral("Upload to PACS"), run(m_actions.upload),
                                0xFF03A9F4u, this);
    m_undo->setObjectName(QStringLiteral("undoButton"));
    m_redo->setObjectName(QStringLiteral("redoButton"));
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_clear->setObjectName(QStringLiteral("clearButton"));
    m_upload->setObjectName(QStringLiteral("uploadButton"));
    for (QWidget *button : {static_cast<QWidget *>(m_undo), static_cast<QWidget *>(m_redo),
                            static_cast<QWidget *>(m_delete), static_cast<QWidget *>(m_clear),
                            static_cast<QWidget *>(m_upload)})
        commands->addWidget(button);
    column->addLayout(commands);

    m_selection = new QLabel(this);
    m_selection->setObjectName(QStringLiteral("selectionLine"));
    m_selection->setTextFormat(Qt::PlainText);
    AppStyle::setLook(m_selection, "viewerSelectionLine");
    column->addWidget(m_selection);

    // m_first makes this first call do a full pass and place the tools, even though the model
    // equals itself.
    setModel(m_model);
}

// Moves every tool button into the row or the wrap and shows only that host.
void AnnotationToolbar::placeTools(bool folded)
{
    // Every item leaves both layouts, then the tools go into the one in use.
    for (QLayout *layout : {m_row->layout(), m_wrap->layout()})
        while (QLayoutItem *item = layout->takeAt(0)) delete item;
    QWidget *host = folded ? m_wrap : m_row;
    for (ToolButton *button : std::as_const(m_tools)) {
        button->setParent(host);
        host->layout()->addWidget(button);
        // setParent hides a widget, so each button must be shown again.
        button->show();
    }
    // The stretch keeps the unfolded tools packed to the left; it was deleted above and is added
    // back each time.
    if (!folded) static_cast<QHBoxLayout *>(m_row->layout())->addStretch(1);
    m_scroller->setVisible(!folded);
    m_wrap->setVisible(folded);
}

void AnnotationToolbar::setModel(const Model &model)
{
    // An unchanged model does nothing, except on the first call.
    if (!m_first && model == m_model) return;
    const bool refold = m_first || model.folded != m_model.folded;
    m_first = false;
    m_model = model;
    if (refold) placeTools(model.folded);
    for (qsizetype i = 0; i < m_tools.size(); ++i)
        m_tools[i]->setSelected(AnnotationEdits::toolEntries()[i].tool == model.currentTool);
    m_fontFace->setVisible(model.fontMenuShown);
    m_undo->setEnabledState(model.state.undoEnabled());
    m_redo->setEnabledState(model.state.redoEnabled());
    // Delete is hidden rather than dimmed when it does not apply.
    m_delete->setVisible(model.state.deleteShown());
    m_clear->setEnabledState(model.state.clearEnabled());
    m_upload->setEnabledState(model.state.uploadEnabled());
    m_selection->setVisible(model.state.hasSelection);
    m_selection->setText(AnnotationEdits::selectionLine(model.selectedCount));
    // The faces paint from m_model, so they are repainted after it changes.
    m_colorFace->update();
    m_strokeFace->update();
}

void AnnotationToolbar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), background);
}

QMenu *AnnotationToolbar::newMenu()
{
    // Only one popup is open at a time; the old one closes, and WA_DeleteOnClose then deletes it,
    // as it does each new menu once closed.
    if (m_menu) m_menu->close();
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    AppStyle::setLook(menu, "viewerMenu");
    m_menu = menu;
    return menu;
}

void AnnotationToolbar::openColorMenu()
{
    QMenu *menu = newMenu();
    menu->setObjectName(QStringLiteral("colorMenuPopup"));
    // One inert entry: the swatches wrap in it.
    auto *swatches = new QWidget(menu);
    auto *grid = new QGridLayout(swatches);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setSpacing(6);
    const QList<quint32> &colors = AnnotationEdits::swatchColors();
    for (qsizetype i = 0; i < colors.size(); ++i) {
        const quint32 color = colors[i];
        auto *swatch = new MenuRow(
            QSize(32, 32),
            [this, color](QPainter &p, const QRect &r) {
                const bool current = color == m_model.color;
                p.setPen(current ? QPen(Qt::white, 3) : QPen(white(0.3), 1));
                p.setBrush(argb(color));
                p.drawEllipse(QRectF(r).adjusted(3, 3, -3, -3));
            },
            [this, color] {
                if (m_actions.color) m_actions.color(color);
            },
            swatches);
        // The name is "swatch_" plus the colour as eight lowercase hex digits, zero padded.
        swatch->setObjectName(QStringLiteral("swatch_%1").arg(color, 8, 16, QLatin1Char('0')));
        // Six swatches per row: index 7 lands in row 1, column 1.
        grid->addWidget(swatch, int(i / 6), int(i % 6));
    }
    addRow(menu, swatches);
    // Opens under the face, aligned with its left edge.
    menu->popup(m_colorFace->mapToGlobal(QPoint(0, m_colorFace->height())));
}

void AnnotationToolbar::openStrokeMenu()
{
    QMenu *menu = newMenu();
    menu->setObjectName(QStringLiteral("strokeMenuPopup"));
    for (double width : AnnotationEdits::strokeWidths()) {
        auto *row = new MenuRow(
            QSize(140, 32),
            [this, width](QPainter &p, const QRect &r) {
                const double h = AnnotationEdits::strokeEntryHeight(width);
                p.fillRect(QRectF(r.left() + 10, r.center().y() - h / 2 + 0.5, 40, h), argb(m_model.color));
                // The current width is found by exact equality, so a row shows as current only
                // when the model holds exactly one of the listed widths.
                const bool current = width == m_model.strokeWidth;
                QFont font = p.font();
                font.setPixelSize(13);
                font.setBold(current);
                p.setFont(font);
                p.setPen(current ? amber : white(0.7));
                p.drawText(QRect(r.left() + 60, r.top(), 44, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                           AnnotationEdits::pixelText(width));
                if (current)
                    p.drawPixmap(QPointF(r.right() - 26, r.center().y() - 9), Icons::pixmap(Icon::Check, amber, 18));
            },
            [this, width] {
                if (m_actions.stroke) m_actions.stroke(width);
            },
            menu);
        row->setObjectName(QStringLiteral("stroke_") + AnnotationEdits::pixelText(width));
        addRow(menu, row);
    }
    menu->popup(m_strokeFace->mapToGlobal(QPoint(0, m_strokeFace->height())));
}

void AnnotationToolbar::openFontMenu()
{
    QMenu *menu = newMenu();
    menu->setObjectName(QStringLiteral("fontSizeMenuPopup"));
    for (double size : AnnotationEdits::fontSizes()) {
        auto *row = new MenuRow(
            QSize(120, 34),
            [this, size](QPainter &p, const QRect &r) {
                QFont font = p.font();
                font.setBold(true);
                // The glyph size is cut to whole pixels for setPixelSize.
                font.setPixelSize(int(AnnotationEdits::fontEntryGlyphSize(size)));
                p.setFont(font);
                p.setPen(argb(m_model.color));
                p.drawText(QRect(r.left() + 10, r.top(), 30, r.height()), Qt::AlignCenter, QStringLiteral("A"));
                font.setBold(false);
                font.setPixelSize(13);
                p.setFont(font);
                p.setPen(white(0.7));
                p.drawText(QRect(r.left() + 50, r.top(), 60, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                           AnnotationEdits::pointText(size));
            },
            [this, size] {
                if (m_actions.fontSize) m_actions.fontSize(size);
            },
            menu);
        row->setObjectName(QStringLiteral("font_") + AnnotationEdits::pointText(size));
        addRow(menu, row);
    }
    menu->popup(m_fontFace->mapToGlobal(QPoint(0, m_fontFace->height())));
}
