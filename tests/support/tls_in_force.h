#pragma once

// The plug-in's one TLS setting as a run of recorded calls leaves it:
// setTlsConfig and clearTlsConfig change it when they are dispatched, and
// every other call goes out under the one then in force.

#include "support/fake_channel_handler.h"

#include <QList>
#include <QString>

namespace tls_in_force {

// The CA file in force when the call at the index went out; empty for none.
inline QString atDispatch(const QList<FakeChannelHandler::Call> &calls, qsizetype index)
{
    QString inForce;
    for (qsizetype i = 0; i < index && i < calls.size(); ++i) {
        if (calls.at(i).method == QLatin1String("setTlsConfig"))
            inForce = calls.at(i).values.value(QStringLiteral("caFile")).toString();
        else if (calls.at(i).method == QLatin1String("clearTlsConfig"))
            inForce.clear();
    }
    return inForce;
}

}  // namespace tls_in_force
