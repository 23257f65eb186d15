#pragma once

#include "plugins/adaptive_viewport/fold_posture.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// Makes a page that knows the fold. The page is built once, with the fold in
// force; afterwards each change of the window's size or display features that
// changes the fold is announced through foldChanged, so the page moves its
// views (a TabletopLayout's setFold) instead of being built again.
class TabletopBuilder : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(TabletopBuilder *context, std::optional<TabletopFold> fold)>;

    explicit TabletopBuilder(Builder builder, QWidget *parent = nullptr);

    std::optional<TabletopFold> fold() const { return m_fold; }
    QWidget *page() const { return m_page; }

    // Reads the fold again; announces it when it changed.
    void update();

Q_SIGNALS:
    void foldChanged(std::optional<TabletopFold> fold);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void watchWindow();

    Builder m_builder;
    std::optional<TabletopFold> m_fold;
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_watchedWindow;
};
