#pragma once

// The annotation toolbar: the ten tools, the colour, stroke and font-size
// menus, the edit commands and the selection line, on the viewer's dark
// grey whatever the app theme. Kept between builds; setModel brings it in
// line with the page.

#include "pages/dicom_viewer/annotations/annotation_edits.h"
#include "shell/icons.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class Clickable;
class QBoxLayout;
class QLabel;
#include <QMenu>
class QScrollArea;

// A tool of the tools row: the icon above a small label, amber on an amber
// 30 % box with an amber border when selected.
class ToolButton : public QWidget {
    Q_OBJECT
public:
    ToolButton(Icon icon, const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    QString label() const { return m_label; }
    QSize sizeHint() const override { return {58, 50}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_icon;
    QString m_label;
    bool m_selected = false;
};

// An icon command with its tooltip: in its colour (white without one) when
// enabled, white 24 % and inert when not.
class SmallIconBtn : public QWidget {
    Q_OBJECT
public:
    SmallIconBtn(Icon icon, const QString &tooltip, std::function<void()> onTap, std::optional<quint32> color = {},
                 QWidget *parent = nullptr);
    void setEnabledState(bool enabled);
    bool enabledState() const { return m_enabled; }
    // The colour the icon is drawn in now.
    QColor iconColor() const;
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_icon;
    Clickable *m_click = nullptr;
    std::optional<quint32> m_color;
    bool m_enabled = true;
};

// The face of a menu: what it paints, then a drop-down arrow.
class MenuFace : public QWidget {
    Q_OBJECT
public:
    MenuFace(std::function<void(QPainter &, const QRectF &)> paintFace, std::function<void()> onTap,
             QWidget *parent = nullptr);
    QSize sizeHint() const override { return {50, 36}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void(QPainter &, const QRectF &)> m_paintFace;
};

class AnnotationToolbar : public QWidget {
    Q_OBJECT
public:
    struct Model {
        AnnotationTool currentTool = AnnotationTool::select;
        quint32 color = 0xFFF44336;
        double strokeWidth = 3;
        AnnotationEdits::ToolbarState state;
        bool fontMenuShown = false;
        qsizetype selectedCount = 0;
        bool folded = false;
        bool operator==(const Model &) const = default;
    };
    struct Actions {
        std::function<void(AnnotationTool)> tool;
        std::function<void(quint32)> color;
        std::function<void(double)> stroke;
        std::function<void(double)> fontSize;
        std::function<void()> undo, redo, deleteSelected, clear;
        std::function<void()> upload;
    };

    explicit AnnotationToolbar(Actions actions, QWidget *parent = nullptr);
    void setModel(const Model &model);
    const Model &model() const { return m_model; }

    QList<ToolButton *> toolButtons() const { return m_tools; }
    MenuFace *colorFace() const { return m_colorFace; }
    MenuFace *strokeFace() const { return m_strokeFace; }
    MenuFace *fontFace() const { return m_fontFace; }
    SmallIconBtn *undoButton() const { return m_undo; }
    SmallIconBtn *redoButton() const { return m_redo; }
    SmallIconBtn *deleteButton() const { return m_delete; }
    SmallIconBtn *clearButton() const { return m_clear; }
    SmallIconBtn *uploadButton() const { return m_upload; }
    QLabel *selectionLabel() const { return m_selection; }
    QScrollArea *toolScroller() const { return m_scroller; }
    QWidget *toolWrap() const { return m_wrap; }
    // The menu open now, if any (opened with popup()).
    QMenu *openMenu() const { return m_menu; }

    void openColorMenu();
    void openStrokeMenu();
    void openFontMenu();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QMenu *newMenu();
    void placeTools(bool folded);

    Actions m_actions;
    Model m_model;
    bool m_first = true;
    QList<ToolButton *> m_tools;
    QScrollArea *m_scroller = nullptr;
    QWidget *m_row = nullptr;   // the scrolling row's content
    QWidget *m_wrap = nullptr;  // the wrapped rows on a fold
    MenuFace *m_colorFace = nullptr;
    MenuFace *m_strokeFace = nullptr;
    MenuFace *m_fontFace = nullptr;
    SmallIconBtn *m_undo = nullptr;
    SmallIconBtn *m_redo = nullptr;
    SmallIconBtn *m_delete = nullptr;
    SmallIconBtn *m_clear = nullptr;
    SmallIconBtn *m_upload = nullptr;
    QLabel *m_selection = nullptr;
    QPointer<QMenu> m_menu;
};
