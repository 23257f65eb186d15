/*
 * Builds a page's top bar as a fixed-height frame whose row holds an optional back button and a
 * stretching title. It returns the pieces so that pages can add actions to the row. Colours and
 * text styles come afterwards from styleAppBar, which needs the same AppBar.
 */
#include "shell/app_bar.h"

#include "shell/app_theme.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/plain_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

AppBar makeAppBar(QWidget *page, const QString &title, bool withBack)
{
    AppBar bar;
    bar.frame = new QFrame(page);
    bar.frame->setAutoFillBackground(true);
    bar.frame->setFixedHeight(56);
    bar.row = new QHBoxLayout(bar.frame);
    // The left margin shrinks from 16 to 8 when the 40-pixel back button starts the row.
    bar.row->setContentsMargins(withBack ? 8 : 16, 0, 16, 0);
    if (withBack) {
        bar.back = new QPushButton(QStringLiteral("\u2190"), bar.frame);
        bar.back->setObjectName(QStringLiteral("backButton"));
        bar.back->setFlat(true);
        bar.back->setFixedSize(40, 40);
        bar.back->setToolTip(QStringLiteral("Back"));
        // The page is the context object, so the connection ends when the page is destroyed.
        QObject::connect(bar.back, &QPushButton::clicked, page, [page] { safePop(page); });
        bar.row->addWidget(bar.back);
    }
    bar.title = plainLabel(title, bar.frame);
    // Stretch 1 gives the title the spare width, so widgets added later sit at the end of the row.
    bar.row->addWidget(bar.title, 1);
    return bar;
}

void styleAppBar(QWidget *page, const AppBar &bar, const AppTheme &theme)
{
    applyPageColours(page, bar.frame, theme);
    applyTextStyle(bar.title, TextStyleHelper::override(theme.headlineMedium(), QColor(Qt::white)));
    if (bar.back) {
        applyTextStyle(bar.back, TextStyleHelper::override(theme.titleLarge(), QColor(Qt::white)));
        QPalette p = bar.back->palette();
        p.setColor(QPalette::ButtonText, Qt::white);
        bar.back->setPalette(p);
    }
}
