#include "shell/placeholder_page.h"

#include "shell/app_theme.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // route values come from outside
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Lists show their entries joined, so a list of 3 and 7 reads "[3, 7]". Any other value falls back
// to QVariant::toString, which gives an empty string for types it cannot convert.
QString describe(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        QStringList parts;
        for (const QVariant &entry : value.toList()) parts.append(entry.toString());
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    return value.toString();
}
}  // namespace

PlaceholderPage::PlaceholderPage(QString title, const RouteParameters &params, Action action, QWidget *parent)
    : QWidget(parent), m_title(std::move(title)), m_params(params)
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = makeAppBar(this, m_title, action == Back);
    m_bar.title->setWordWrap(false);
    layout->addWidget(m_bar.frame);

    auto *body = new QVBoxLayout;
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(8);
    m_notice = plainLabel(QStringLiteral("This page is not available yet."), this);
    body->addWidget(m_notice);

    // QVariantMap is ordered by key, so the labels appear sorted by parameter name, not in the
    // order navigation supplied them.
    const QVariantMap all = RouteStateExtensions::allParams(params.state());
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        QLabel *label = plainLabel(it.key() + QStringLiteral(": ") + describe(it.value()), this);
        m_valueLabels.append(label);
        body->addWidget(label);
    }
    body->addStretch(1);
    layout->addLayout(body, 1);
    // Styles the page now, so it has the theme's fonts from its first show and not only after a
    // palette change.
    restyle();
}

void PlaceholderPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A restyle that sets palettes on this page sends it palette events; this flag keeps those
    // from restarting the restyle.
    if (m_restyling) return;
    // Both an application-wide palette change and a palette set on or inherited by this page lead
    // to a restyle.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) restyle();
}

void PlaceholderPage::restyle()
{
    m_restyling = true;
    const AppTheme theme = AppTheme::of(this);

    styleAppBar(this, m_bar, theme);
    applyTextStyle(m_notice, theme.titleMedium());
    for (QLabel *label : m_valueLabels)
        applyTextStyle(label, TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()));
    m_restyling = false;
}
