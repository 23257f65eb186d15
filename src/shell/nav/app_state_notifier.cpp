#include "shell/nav/app_state_notifier.h"

#include "shell/shell_settings.h"

#include <QCoreApplication>
#include <QDebug>

AppStateNotifier::AppStateNotifier(QObject *parent) : QObject(parent) {}

AppStateNotifier *AppStateNotifier::instance()
{
    static AppStateNotifier *notifier = new AppStateNotifier(QCoreApplication::instance());
    return notifier;
}

QCoro::Task<> AppStateNotifier::loadPrivacyAcceptance()
{
    m_privacyAccepted = ShellSettings::defaultStore()->getBool(privacyAcceptedKey).value_or(false);
    co_return;
}

QCoro::Task<> AppStateNotifier::acceptPrivacy()
{
    // The user has accepted either way; a failed write only means being
    // asked again at the next start.
    if (!ShellSettings::defaultStore()->setBool(privacyAcceptedKey, true))
        qWarning() << "privacy: the acceptance could not be stored";
    m_privacyAccepted = true;
    Q_EMIT changed();
    co_return;
}
