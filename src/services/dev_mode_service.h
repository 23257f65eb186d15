#pragma once

// Developer mode for one run of the program: entered by twelve taps on the
// settings page's version tile and a PIN that the maker's web service
// confirms; left by twelve more taps or "Disable". Nothing of it is stored.
// The program holds no PIN and never logs one.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

// What the taps show; the shell supplies the widgets (a seam, so the service
// stays free of them and tests can record what would be shown).
class DevModePrompts {
public:
    virtual ~DevModePrompts() = default;
    // Replaces the current message with the countdown hint (light purple, 700 ms).
    virtual void showHint(QObject *context, const QString &text) = 0;
    // Replaces the current message with "Developer mode disabled" (grey, 2 s).
    virtual void showDisabled(QObject *context) = 0;
    // The "Developer Access" dialog; true when a PIN was accepted.
    virtual QCoro::Task<bool> showPinDialog(QObject *context) = 0;
};

class DevModeService {
public:
    static constexpr int tapsToSwitch = 12;
    static constexpr int pinTimeoutMs = 10000;
    static inline const QString pinPath = QStringLiteral("/api/dev_pin.php");

    static DevModeService &instance();
    // A fresh instance (tests): off, no taps, the build's web service.
    static void resetInstance();

    int tapCount = 0;
    bool active = false;

    // Counts one tap; may show a hint, open the PIN dialog or switch the mode
    // off. True when the mode changed, so that the caller rebuilds. The
    // context is the page: once it is gone nothing more is shown.
    QCoro::Task<bool> onVersionTap(QPointer<QObject> context);
    void deactivate();

    // Asks the web service; true only for status 200 with a JSON body whose
    // `valid` is the value true. Never fails; an empty PIN sends nothing.
    QCoro::Task<bool> _verifyPin(QString pin);

    // The countdown text for N more taps: "5 more taps…", "1 more tap…".
    static QString hintText(int remaining);

    void setPrompts(DevModePrompts *prompts) { _prompts = prompts; }
    DevModePrompts *prompts() const { return _prompts; }
    // The maker's web service (the build's VELMORA_WEB_BASE_URL unless set).
    void setWebBaseUrl(const QUrl &url) { _webBaseUrl = url; }
    QUrl webBaseUrl() const { return _webBaseUrl; }
    void setPinTimeoutMs(int ms) { _pinTimeoutMs = ms; }

private:
    DevModeService();

    DevModePrompts *_prompts = nullptr;
    QUrl _webBaseUrl;
    int _pinTimeoutMs = pinTimeoutMs;
};
