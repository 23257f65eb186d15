#pragma once

// The settings page: theme, PACS servers, recent files, the C-STORE
// receiver, the about entries with the way into developer mode, and while
// that is on the developer card. It stores nothing of its own; every opening
// starts from the defaults and asks the plug-in whether the receiver runs.

#include "shell/app_bar.h"
#include "pages/settings/settings_model.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class DcmtkBridge;
class PageSkeleton;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class SettingsServerList;
class SettingsTile;
class ToggleSwitch;

// Built once; a change shows in the tiles it concerns, and a new theme
// restyles them where they stand.
class SettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWidget(QWidget *parent = nullptr);
    ~SettingsWidget() override;

    // The receiver's state as the page holds it.
    bool scpRunning() const { return _model->scpRunning; }
    int scpPort() const { return _model->scpPort; }
    QString scpAeTitle() const { return _model->scpAeTitle; }
    QString appVersion() const { return _model->appVersion; }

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
    void build();
    QWidget *buildGeneral();
    QWidget *buildStorage();
    QWidget *buildReceiverSection();
    QWidget *buildAboutSection();
    QWidget *buildDeveloperCard();
    void restyle();
    void refresh();
    void refreshReceiver();
    // The developer card is there only while developer mode is on.
    void refreshDeveloperCard();
    // Refreshes at the next turn of the event loop, so that a tile never
    // goes away inside its own click.
    void scheduleRefresh();
    QCoro::Task<void> _loadVersion();
    QCoro::Task<void> _pushAndRefresh(QString route, QVariantMap query);
    QCoro::Task<void> _serverMenu(QString id, QString action);

    std::unique_ptr<SettingsModel> _model;
    DcmtkBridge *_bridge = nullptr;
    bool _toggling = false;

    AppBar m_bar;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_list = nullptr;
    SettingsTile *m_theme = nullptr;
    SettingsServerList *m_servers = nullptr;
    SettingsTile *m_receive = nullptr;
    ToggleSwitch *m_toggle = nullptr;
    SettingsTile *m_port = nullptr;
    SettingsTile *m_aeTitle = nullptr;
    SettingsTile *m_version = nullptr;
    QWidget *m_developer = nullptr;
    QPushButton *m_disable = nullptr;
    PageSkeleton *m_skeleton = nullptr;
    bool m_refreshPending = false;
};
