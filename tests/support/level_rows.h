#pragma once

// A row of one of the browser's level lists as the tests reach it: the
// shown list of that name, the row scrolled into view, what its roles say
// and where its parts are painted. Taps and clicks go to the list's
// viewport at those places, as the mouse's would.

#include "pages/gallery/kit/level_delegate.h"
#include "pages/gallery/kit/level_model.h"
#include "pages/gallery/kit/level_view.h"

#include <QPointer>
#include <QStringList>
#include <QTest>

struct LevelRow {
    QPointer<LevelView> view;
    int row = -1;

    explicit operator bool() const { return view && row >= 0 && row < view->levelModel()->rowCount(); }
    // Reads as the row widget did: row->swipeable(), row->objectName().
    const LevelRow *operator->() const { return this; }

    QVariant data(int role) const { return view->levelModel()->data(view->levelModel()->index(row), role); }
    QString objectName() const { return data(LevelModel::KeyRole).toString(); }
    bool swipeable() const { return data(LevelModel::SwipeableRole).toBool(); }
    QString title() const { return data(LevelModel::TitleRole).toString(); }
    QStringList factLabels() const
    {
        QStringList out;
        for (const PacsFact &f : data(LevelModel::FactsRole).value<QList<PacsFact>>()) out << f.label;
        return out;
    }
    QRect rect() const { return view->rowRect(row); }
    LevelDelegate::Parts parts() const { return LevelDelegate::parts(*view->levelModel(), row, rect()); }
    // The tooltip the list shows over the middle of a part.
    QString toolTipAt(const QRect &part) const
    {
        return LevelDelegate::toolTip(*view->levelModel(), row,
                                      LevelDelegate::partAt(*view->levelModel(), row, rect(), part.center()));
    }
    void click(const QPoint &at) const { QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at); }
    // The swipe's question, as a finished drag asks it.
    QCoro::Task<> dismiss() const { return view->dismissRow(row); }
    // A key on the list with this row current.
    void key(Qt::Key key) const
    {
        view->setCurrentIndex(view->levelModel()->index(row));
        QTest::keyClick(view, key);
    }
};

// A series row's "Save locally" or "View", clicked where it is painted.
struct LevelButton {
    LevelRow row;
    bool save = false;
    explicit operator bool() const { return bool(row); }
    const LevelButton *operator->() const { return this; }
    QRect rect() const { return save ? row.parts().save : row.parts().view; }
    void click() const { row.click(rect().center()); }
};

inline LevelButton levelButton(const LevelRow &row, const char *name)
{
    return {row, QLatin1String(name) == QLatin1String("saveLocally")};
}

// The visible list of that name (rebuilt lists go later).
inline LevelView *shownLevel(QWidget *root, const char *list)
{
    for (LevelView *v : root->findChildren<LevelView *>(QString::fromLatin1(list)))
        if (v->isVisible()) return v;
    return nullptr;
}

inline LevelRow levelRow(QWidget *root, const char *list, int index)
{
    QTest::qWait(1);  // a rebuilt list gets its size
    LevelView *view = shownLevel(root, list);
    if (!view || index < 0 || index >= view->levelModel()->rowCount()) return {};
    return {view, index};
}

// A tap where the row widget was tapped: 30 px into the card, halfway down.
inline void tapRow(const LevelRow &row)
{
    QVERIFY(row);
    const QRect swipe = row.parts().swipe;
    row.click(QPoint(swipe.left() + 30, swipe.center().y()));
}
