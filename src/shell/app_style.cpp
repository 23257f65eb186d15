#include "shell/app_style.h"

#include "shell/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace {
// Keeps the sheet in line with the application's palette, which is how the
// theme reaches the application (the theme controller, or a test).
class PaletteFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            AppStyle::apply(AppTheme::of(nullptr));
        return QObject::eventFilter(watched, event);
    }
};

QPointer<PaletteFollower> g_follower;
}  // namespace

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

void followPalette()
{
    if (g_follower || !qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    g_follower = new PaletteFollower(qApp);
    qApp->installEventFilter(g_follower);
    apply(AppTheme::of(nullptr));
}

void setLook(QWidget *widget, const char *look)
{
    if (!widget) return;
    followPalette();
    widget->setProperty("look", QString::fromLatin1(look));
    if (widget->testAttribute(Qt::WA_WState_Polished)) {
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
}

void apply(const AppTheme &theme)
{
    if (!qApp) return;
    const QString sheet = styleSheet(theme);
    if (qApp->styleSheet() != sheet) {
        qApp->setStyleSheet(sheet);
        return;
    }
    // The same sheet under a new palette: the live widgets are polished again,
    // windows first and parents before their children, so that the palettes
    // the sheet gave them follow before the pages hear of the change. Setting
    // the sheet again would walk the style's caches instead, which can hold
    // widgets already gone.
    QList<QPointer<QWidget>> order;
    for (QWidget *window : QApplication::topLevelWidgets()) order << window;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QPointer<QWidget> widget = order.at(i);
        if (!widget) continue;
        if (widget->testAttribute(Qt::WA_WState_Polished)) widget->style()->polish(widget);
        if (!widget) continue;
        for (QObject *child : widget->children())
            if (auto *childWidget = qobject_cast<QWidget *>(child); childWidget && !childWidget->isWindow())
                order << childWidget;
    }
}

}  // namespace AppStyle
