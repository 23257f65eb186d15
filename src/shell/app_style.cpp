#include "shell/app_style.h"

#include "shell/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace {
// Keeps the sheet in line with the application's palette, which is how the
// theme reaches the application (the theme controller, or a test). The
// application hears of a new palette before any widget does, so pages that
// restyle on the change find the new sheet in force.
class PaletteFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            AppStyle::apply(AppTheme::of(nullptr));
        else if (event->type() == QEvent::ParentChange && watched->isWidgetType())
            inheritFromParent(static_cast<QWidget *>(watched));
        return QObject::eventFilter(watched, event);
    }

private:
    // A widget put into a parent already polished under the sheet is given
    // neither the parent's palette nor its font by the toolkit; they are
    // resolved again here, as they would be without a sheet.
    static void inheritFromParent(QWidget *widget)
    {
        const QWidget *parent = widget->parentWidget();
        if (!parent || widget->isWindow() || !parent->testAttribute(Qt::WA_StyleSheet)) return;
        if (!widget->testAttribute(Qt::WA_SetPalette)) widget->setPalette(QPalette());
        if (!widget->testAttribute(Qt::WA_SetFont)) widget->setFont(QFont());
    }
};

QPointer<PaletteFollower> g_follower;

void repolish(QWidget *widget)
{
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}
}  // namespace

namespace AppStyle {

QString styleSheet(const AppTheme &theme)
{
    return shellRules(theme) + pageRules(theme) + galleryRules(theme) + viewerRules(theme);
}

void followPalette()
{
    if (g_follower || !qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    // A style sheet on the application would otherwise stop palettes and
    // fonts set in code from reaching a widget's children.
    QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles, true);
    g_follower = new PaletteFollower(qApp);
    qApp->installEventFilter(g_follower);
    apply(AppTheme::of(nullptr));
}

void setLook(QWidget *widget, const char *look)
{
    setLookState(widget, "look", QString::fromLatin1(look));
}

void setLookState(QWidget *widget, const char *name, const QVariant &value)
{
    if (!widget) return;
    followPalette();
    if (widget->property(name) == value) return;
    widget->setProperty(name, value);
    repolish(widget);
}

void apply(const AppTheme &theme)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) return;
    const QString sheet = styleSheet(theme);
    // Setting a sheet polishes every widget again; the same sheet needs none.
    if (app->styleSheet() == sheet) return;
    app->setStyleSheet(sheet);
}

}  // namespace AppStyle

namespace {
QString hex(const QColor &c) { return c.name(); }
}  // namespace

namespace AppStyle {

QString shellRules(const AppTheme &theme)
{
    const QString bottomSheet =
        QStringLiteral("QFrame#bottomSheetPanel { background: %1; border-top-left-radius: 16px;"
                       " border-top-right-radius: 16px; }")
            .arg(hex(theme.secondaryBackground()));
    const QString updateDialog =
        QStringLiteral("QFrame#updateCard { background: %1; border-radius: 20px; }"
                       "QPushButton[look=\"updateFilledButton\"] { background: %2; color: %3; border: none;"
                       " border-radius: 18px; padding: 0 20px; }"
                       "QPushButton[look=\"updateFilledButton\"]:hover { background: %4; }"
                       "QPushButton[look=\"updateTextButton\"] { background: transparent; color: %2; border: none;"
                       " border-radius: 18px; padding: 0 14px; }"
                       "QPushButton[look=\"updateTextButton\"]:hover { background: %5; }")
            .arg(hex(theme.secondaryBackground()), hex(theme.primary()), hex(AppColours::onPrimary),
                 hex(theme.primary().lighter(112)), hex(theme.alternate()));
    return bottomSheet + updateDialog;
}

}  // namespace AppStyle
