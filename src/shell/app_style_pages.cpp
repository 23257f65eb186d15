#include "shell/app_style.h"

#include "shell/app_theme.h"

namespace AppStyle {

QString pageRules(const AppTheme &theme)
{
    Q_UNUSED(theme);
    return QString();
}

}  // namespace AppStyle
