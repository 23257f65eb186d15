#pragma once

// The strip that says which set of annotations is shown (the local store's
// or the PACS's presentation state), offers the other set, and replaces
// one with the other through its menu (opened with popup()).

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QToolButton;

class AnnotationSourceBanner : public QWidget {
    Q_OBJECT
public:
    struct Model {
        QString source;  // "local" or "gsps"
        std::optional<QDateTime> time;
        bool bothSets = false;  // the switch and the menu show
        bool operator==(const Model &) const = default;
    };
    struct Actions {
        std::function<void()> switchSource;
        std::function<void(const QString &value)> menuChosen;  // "overwrite_local" / "overwrite_gsps"
    };

    explicit AnnotationSourceBanner(Actions actions, QWidget *parent = nullptr);
    void setModel(const Model &model);
    const Model &model() const { return m_model; }

    // The whole label; it is drawn cut with an ellipsis when too long.
    QString labelText() const { return m_labelText; }
    QToolButton *switchButton() const { return m_switch; }
    QToolButton *menuButton() const { return m_menuButton; }
    QMenu *openMenu() const;
    void showMenu();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Actions m_actions;
    Model m_model;
    bool m_first = true;
    QString m_labelText;
    QColor m_color;
    QLabel *m_icon = nullptr;
    QWidget *m_label = nullptr;
    QToolButton *m_switch = nullptr;
    QToolButton *m_menuButton = nullptr;
    QPointer<QMenu> m_menu;
};
