#pragma once

// The bar at the top of the shell's pages: the primary colour, an optional
// back arrow (safePop) and a title in white; actions go at the end of `row`.

#include <QString>

class AppTheme;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

struct AppBar {
    QFrame *frame = nullptr;
    QHBoxLayout *row = nullptr;
    QPushButton *back = nullptr;  // null without a back arrow
    QLabel *title = nullptr;
};

AppBar makeAppBar(QWidget *page, const QString &title, bool withBack);
// The bar's colours and the title and arrow styles; the page's own colours too.
void styleAppBar(QWidget *page, const AppBar &bar, const AppTheme &theme);
