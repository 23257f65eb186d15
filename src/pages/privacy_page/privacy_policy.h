#pragma once

#include <QList>
#include <QString>

// The texts of the privacy page, apart from its widgets.
namespace PrivacyPolicy {
struct Section {
    QString title;
    QString body;
};

// The policy's sections in the order the page shows them.
QList<Section> sections();

QString companyName();
QString contactAddress();
QString contactInvitation();
QString dcmtkAttribution();
QString lastUpdated();
// The online copy of the policy on the maker's web service, and its label.
QString onlinePolicyUrl();
QString onlinePolicyLabel();

inline const QString onlinePolicyPath = QStringLiteral("/apps/velmora/privacy.html");
}  // namespace PrivacyPolicy
