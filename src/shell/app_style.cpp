#include "shell/app_style.h"

#include "shell/app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>

namespace AppStyle {

QString styleSheet(const AppTheme &theme)
{
    return shellRules(theme) + pageRules(theme) + galleryRules(theme) + viewerRules(theme);
}

QString shellRules(const AppTheme &theme)
{
    Q_UNUSED(theme);
    return QString();
}

void setLook(QWidget *widget, const char *look)
{
    if (!widget) return;
    widget->setProperty("look", QString::fromLatin1(look));
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

void apply(const AppTheme &theme)
{
    if (qApp) qApp->setStyleSheet(styleSheet(theme));
}

}  // namespace AppStyle
