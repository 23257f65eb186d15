#pragma once

// The settings page: theme, PACS servers, recent files, the C-STORE
// receiver, the about entries with the way into developer mode, and while
// that is on the developer card. It stores nothing of its own; every opening
// starts from the defaults and asks the plug-in whether the receiver runs.

#include "shell/app_bar.h"
#include "pages/settings/settings_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class DcmtkBridge;
class PageSkeleton;
class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SettingsTile;
class ToggleSwitch;

class SettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWidget(QWidget *parent = nullptr);
    ~SettingsWidget() override;

    // The receiver's state as the page holds it.
    bool scpRunning() const { return _scpRunning; }
    int scpPort() const { return _scpPort; }
    QString scpAeTitle() const { return _scpAeTitle; }
    QString appVersion() const { return _appVersion; }

    // The tile with this title, once built (tests and the screenshot tool).
    SettingsTile *tile(const QString &title) const;

    QCoro::Task<void> _toggleScp();
    QCoro::Task<void> _checkScpStatus();
    QCoro::Task<void> _editScpPort();
    QCoro::Task<void> _editScpAeTitle();
    QCoro::Task<void> _showThemePicker();
    QCoro::Task<void> _runDemoServerDiagnostics();
    QCoro::Task<void> _clearRecentFiles();
    QCoro::Task<void> _onVersionTap();

    // The poll interval of a start (tests shorten it).
    static void setPollIntervalMs(int ms);

private:
    // Builds the list again at the next turn of the event loop, so that a
    // tile never goes away inside its own click.
    void rebuild();
    void build();
    void restyle();
    QWidget *buildServerList();
    QWidget *buildReceiverSection();
    QWidget *buildAboutSection();
    QWidget *buildDeveloperCard();
    QCoro::Task<void> _loadVersion();
    QCoro::Task<void> _pushAndRebuild(QString route, QVariantMap query);
    QCoro::Task<void> _serverMenu(QString id, QString action);

    std::unique_ptr<SettingsModel> _model;
    DcmtkBridge *_bridge = nullptr;
    bool _scpRunning = false;
    int _scpPort = 11112;
    QString _scpAeTitle = QStringLiteral("VELMORA_SCP");
    QString _appVersion;
    bool _toggling = false;

    AppBar m_bar;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    PageSkeleton *m_skeleton = nullptr;
    bool m_rebuildPending = false;
};
