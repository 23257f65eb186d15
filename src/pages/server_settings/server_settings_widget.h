#pragma once

// The page that adds a PACS server or edits one: connection, roles, TLS
// files and HTTP credentials, a C-ECHO before saving ("Test & Save") and,
// when editing, a plain "Save". It has no page model; the page holds it all.

#include "pages/server_settings/server_settings_logic.h"
#include "shell/app_bar.h"
#include "shell/nav/route_parameters.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class DcmtkBridge;
class PageSkeleton;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ToggleSwitch;

class ServerSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ServerSettingsWidget(const RouteParameters &params, QWidget *parent = nullptr);
    ~ServerSettingsWidget() override;

    QString serverId() const { return _serverId; }
    bool isNew() const { return _isNew; }
    bool tlsAvailable() const { return _tlsAvailable; }
    // Whether the plug-in's answer on TLS has come (either way).
    bool tlsChecked() const { return _tlsChecked; }
    bool tlsEnabled() const { return _tlsEnabled; }
    bool isTesting() const { return _isTesting; }
    bool testPassed() const { return _testPassed; }
    QString title() const;

    QCoro::Task<void> _testAndSave();
    // What the fields and switches hold now.
    ServerSettingsLogic::Form currentForm() const;
    QCoro::Task<void> _save();
    // Sets the row's file from a picked file (label: "Client Certificate",
    // "Private Key" or "CA Certificate").
    QCoro::Task<void> _pickTlsFile(QString label);

private:
    void buildForm();
    void restyle();
    void refresh();
    QLineEdit *addField(QVBoxLayout *layout, const QString &objectName, const QString &label, const QString &hint);
    QWidget *roleRow(QCheckBox **box, const QString &title, const QString &subtitle, bool checked);
    QWidget *tlsRow(const QString &label);
    QString *tlsField(const QString &label);
    QCoro::Task<void> _loadTlsAvailable();

    DcmtkBridge *_bridge = nullptr;
    QString _serverId;
    bool _isNew = false;
    QLineEdit *_nameController = nullptr;
    QLineEdit *_hostController = nullptr;
    QLineEdit *_portController = nullptr;
    QLineEdit *_httpPortController = nullptr;
    QLineEdit *_aeTitleController = nullptr;
    QLineEdit *_calledAeTitleController = nullptr;
    QLineEdit *_httpUsernameController = nullptr;
    QLineEdit *_httpPasswordController = nullptr;
    bool _tlsAvailable = false;
    bool _tlsChecked = false;
    bool _tlsEnabled = false;
    QString _tlsCertFile, _tlsKeyFile, _tlsCaFile;
    QCheckBox *_roleStorage = nullptr;
    QCheckBox *_roleQueryRetrieve = nullptr;
    QCheckBox *_roleMwl = nullptr;
    bool _isTesting = false;
    bool _testPassed = false;
    // Save or Test & Save runs (its test or its save); neither starts again
    // until it ends, so two saves of the page never overlap.
    bool _isSubmitting = false;

    AppBar m_bar;
    QPushButton *m_saveAction = nullptr;
    ToggleSwitch *m_tlsSwitch = nullptr;
    QLabel *m_tlsTitle = nullptr;
    QLabel *m_tlsSubtitle = nullptr;
    QLabel *m_tlsLock = nullptr;
    QWidget *m_tlsFiles = nullptr;
    QPushButton *m_testButton = nullptr;
    QWidget *m_testSpinner = nullptr;
    QList<QLabel *> m_headings;
    QList<QLabel *> m_secondary;
    PageSkeleton *m_skeleton = nullptr;
};
