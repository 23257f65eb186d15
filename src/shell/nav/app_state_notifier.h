#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

// Whether the user accepted the privacy policy; the router rebuilds "/" on
// every change.
class AppStateNotifier : public QObject {
    Q_OBJECT
public:
    explicit AppStateNotifier(QObject *parent = nullptr);

    static AppStateNotifier *instance();

    bool privacyAccepted() const { return m_privacyAccepted; }

    // Reads "privacy_accepted" (absent is false) without notifying.
    QCoro::Task<> loadPrivacyAcceptance();
    // Stores the acceptance, then sets it and notifies.
    QCoro::Task<> acceptPrivacy();

    static inline const QString privacyAcceptedKey = QStringLiteral("privacy_accepted");

Q_SIGNALS:
    void changed();

private:
    bool m_privacyAccepted = false;
};
