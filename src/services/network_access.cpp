#include "services/network_access.h"

#include <QNetworkAccessManager>

QNetworkAccessManager &networkAccess()
{
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager;
        // Credentials come only from the Authorization header the caller sets;
        // nothing is cached between servers.
        m->setAutoDeleteReplies(false);
        return m;
    }();
    return *manager;
}
