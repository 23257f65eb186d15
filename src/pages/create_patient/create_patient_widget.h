#pragma once

// The page that registers a new patient on a PACS server: name, optional ID,
// birth date and sex, stored by the plug-in as one DICOM object. The server
// is the one the route names; there is no fallback to the active server.

#include "pages/create_patient/create_patient_model.h"
#include "services/pacs_server.h"
#include "shell/app_bar.h"
#include "shell/icons.h"
#include "shell/nav/route_parameters.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>

class CreatePatientWidgetState;
class DcmtkBridge;
class PageSkeleton;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The page as the route builds it: its one value and its state.
class CreatePatientWidget : public QWidget {
    Q_OBJECT
public:
    explicit CreatePatientWidget(const RouteParameters &params, QWidget *parent = nullptr);

    std::optional<QString> serverId() const { return _serverId; }
    CreatePatientWidgetState *state() const { return _state; }

private:
    std::optional<QString> _serverId;
    CreatePatientWidgetState *_state = nullptr;
};

class CreatePatientWidgetState : public QWidget {
    Q_OBJECT
public:
    explicit CreatePatientWidgetState(CreatePatientWidget *widget);
    ~CreatePatientWidgetState() override;

    CreatePatientModel *model() const { return _model.get(); }
    std::optional<PacsServer> server() const { return _server; }

    QCoro::Task<void> _createPatient();

private:
    void initState();
    void build();
    void restyle();
    void refresh();
    QLineEdit *addField(const QString &objectName, const QString &label, Icon icon, TextController *controller);

    CreatePatientWidget *_widget;
    DcmtkBridge *_bridge = nullptr;
    std::optional<PacsServer> _server;
    std::unique_ptr<CreatePatientModel> _model;

    AppBar m_bar;
    QWidget *m_column = nullptr;
    QVBoxLayout *m_form = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_heading = nullptr;
    QList<QLineEdit *> m_fields;
    QList<QLabel *> m_captions;
    QList<QPair<QLineEdit *, Icon>> m_fieldIcons;
    QComboBox *m_sex = nullptr;
    QPushButton *m_button = nullptr;
    QWidget *m_spinner = nullptr;
    PageSkeleton *m_skeleton = nullptr;
};
