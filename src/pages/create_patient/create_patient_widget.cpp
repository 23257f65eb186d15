/*
 * Builds and runs the create-patient page: a form bound to the model's text controllers, a sex
 * drop-down kept in step with its controller, and a button that sends the patient to the route's
 * PACS server. The page skeleton is given restyle for theme colours and refresh for the running
 * state. _createPatient checks the name, sets isCreating, awaits the bridge under the server's TLS
 * setting, then reads the reply through UploadResult. It then either shows an error or shows a
 * success message and leaves the page.
 */
#include "pages/create_patient/create_patient_widget.h"

#include "models/pacs_results.h"
#include "pages/create_patient/create_patient_logic.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/pacs_server_manager.h"
#include "shell/drag_scroll.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/transient_message.h"

#include <QAction>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>
#include <stdexcept>

CreatePatientWidget::CreatePatientWidget(const RouteParameters &params, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("createPatientPage"));
    // The server id comes from the route; without one no server is looked up, and creating fails
    // later with a message.
    _serverId = params.textParam(QStringLiteral("serverId"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The state widget does the work; the outer widget only keeps the route's server id for it.
    _state = new CreatePatientWidgetState(this);
    layout->addWidget(_state);
}

CreatePatientWidgetState::CreatePatientWidgetState(CreatePatientWidget *widget) : QWidget(widget), _widget(widget)
{
    // build reads the model's controllers, so the model must exist before it.
    initState();
    build();
    // The skeleton's callbacks use widgets that build made, so it is created after build.
    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { refresh(); });
    m_skeleton->themeChanged();
}

// dispose: the model lets its controllers go.
CreatePatientWidgetState::~CreatePatientWidgetState()
{
    if (_model) _model->dispose();
}

void CreatePatientWidgetState::initState()
{
    _model = createModel(this, [] { return std::make_unique<CreatePatientModel>(); });
    _bridge = &DcmtkBridge::instance();
    // With no server found, _server stays empty and _createPatient reports it only when the user
    // presses the button.
    if (const std::optional<QString> id = _widget->serverId()) _server = PacsServerManager::instance().getById(*id);
}

QLineEdit *CreatePatientWidgetState::addField(const QString &objectName, const QString &label, Icon icon,
                                              TextController *controller)
{
    // The label stays above the field, so it is still read once typed into.
    QLabel *caption = plainLabel(label, m_column);
    m_captions << caption;
    m_form->addWidget(caption);
    m_form->addSpacing(4);
    auto *field = new QLineEdit(m_column);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    field->setToolTip(label);
    field->setMinimumHeight(48);
    AppStyle::setLook(field, "patientField");
    // An empty action at the leading edge carries the field's icon; restyle finds it as the
    // field's first action.
    field->addAction(new QAction(field), QLineEdit::LeadingPosition);
    controller->bind(field);
    m_fields << field;
    // Field and icon are kept paired so restyle can recolour each icon for the theme.
    m_fieldIcons << qMakePair(field, icon);
    m_form->addWidget(field);
    m_form->addSpacing(12);
    return field;
}

void CreatePatientWidgetState::build()
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_bar = makeAppBar(this, QStringLiteral("Create Patient"), true);
    layout->addWidget(m_bar.frame);

    auto *scroll = new QScrollArea(this);
    enableDragScrolling(scroll);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("createPatientContent"));
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 16);
    m_column = new QWidget(content);
    // The column is capped at 560 pixels and centred by the stretches on either side (1:10:1), so
    // a wide window keeps the form narrow.
    m_column->setMaximumWidth(560);
    m_form = new QVBoxLayout(m_column);
    m_form->setContentsMargins(0, 0, 0, 0);
    m_form->setSpacing(0);
    outer->addStretch(1);
    outer->addWidget(m_column, 10);
    outer->addStretch(1);

    m_form->addSpacing(8);
    m_icon = new QLabel(m_column);
    m_icon->setObjectName(QStringLiteral("personAddIcon"));
    m_icon->setAlignment(Qt::AlignCenter);
    m_form->addWidget(m_icon);
    m_form->addSpacing(12);
    m_heading = plainLabel(QStringLiteral("New Patient"), m_column);
    m_heading->setAlignment(Qt::AlignCenter);
    m_form->addWidget(m_heading);
    m_form->addSpacing(24);

    addField(QStringLiteral("patientIdField"), QStringLiteral("Patient ID (optional - auto-generated)"),
             Icon::Badge, _model->patientIdController.get());
    addField(QStringLiteral("patientNameField"), QStringLiteral("Patient Name *"), Icon::Person,
             _model->patientNameController.get());
    QLineEdit *birth = addField(QStringLiteral("birthDateField"), QStringLiteral("Birth Date (YYYYMMDD)"),
                                Icon::Calendar, _model->birthDateController.get());
    // Digits are offered, nothing is enforced: the date goes out as typed.
    birth->setInputMethodHints(Qt::ImhDigitsOnly);

    QLabel *sexCaption = plainLabel(QStringLiteral("Sex"), m_column);
    m_captions << sexCaption;
    m_form->addWidget(sexCaption);
    m_form->addSpacing(4);
    m_sex = new QComboBox(m_column);
    m_sex->setObjectName(QStringLiteral("sexField"));
    m_sex->setAccessibleName(QStringLiteral("Sex"));
    m_sex->setMinimumHeight(48);
    AppStyle::setLook(m_sex, "patientField");
    for (const CreatePatientLogic::SexEntry &entry : CreatePatientLogic::sexEntries())
        m_sex->addItem(entry.label, entry.value);
    TextController *sex = _model->sexController.get();
    // The controller starts at "O", so the drop-down opens on Other; findData gives -1 for an
    // unknown value, which clears the selection.
    m_sex->setCurrentIndex(m_sex->findData(sex->text()));
    connect(m_sex, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A cleared selection (index -1) gives an empty choice, which sexValueFor writes back as
        // "O".
        const QString choice = index < 0 ? QString() : m_sex->itemData(index).toString();
        _model->sexController->setText(CreatePatientLogic::sexValueFor(choice));
    });
    // Changes made to the controller elsewhere move the drop-down; with m_sex as receiver, the
    // connection ends when the combo box is destroyed.
    connect(sex, &TextController::textChanged, m_sex,
            [this](const QString &value) { m_sex->setCurrentIndex(m_sex->findData(value)); });
    m_form->addWidget(m_sex);
    m_form->addSpacing(24);

    m_button = new QPushButton(m_column);
    m_button->setObjectName(QStringLiteral("createButton"));
    m_button->setFixedHeight(48);
    AppStyle::setLook(m_button, "createButton");
    m_button->setIconSize(QSize(20, 20));
    connect(m_button, &QPushButton::clicked, this, [this] { _createPatient(); });
    auto *inside = new QHBoxLayout(m_button);
    inside->setContentsMargins(16, 0, 16, 0);
    // The busy bar lives in a layout inside the button, at its left edge, with the button's own
    // text and icon beside it.
    auto *spinner = new QProgressBar(m_button);
    spinner->setObjectName(QStringLiteral("createSpinner"));
    // A range of 0 to 0 makes the bar an endless busy indicator; it stays hidden until refresh
    // shows it while creating.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    AppStyle::setLook(spinner, "onPrimarySpinner");
    spinner->hide();
    inside->addWidget(spinner, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    m_spinner = spinner;
    m_form->addWidget(m_button);
    m_form->addStretch(1);

    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

void CreatePatientWidgetState::restyle()
{
    const AppTheme theme = AppTheme::of(this);
    styleAppBar(this, m_bar, theme);
    m_icon->setPixmap(Icons::pixmap(Icon::PersonAdd, theme.primary(), 80));
    applyTextStyle(m_heading, theme.headlineSmall());
    for (const auto &[field, icon] : std::as_const(m_fieldIcons)) {
        applyTextStyle(field, theme.bodyMedium());
        // constFirst is the leading action that addField added, so each field must keep that
        // action first.
        field->actions().constFirst()->setIcon(Icons::icon(icon, theme.secondaryText(), 20));
    }
    for (QLabel *caption : std::as_const(m_captions))
        applyTextStyle(caption, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    applyTextStyle(m_sex, theme.bodyMedium());
}

void CreatePatientWidgetState::refresh()
{
    const bool creating = _model->isCreating;
    m_button->setEnabled(!creating);
    m_spinner->setVisible(creating);
    m_button->setText(creating ? QStringLiteral("Creating...") : QStringLiteral("Create Patient"));
    // The icon is dropped while creating so the busy bar takes its place.
    m_button->setIcon(creating ? QIcon() : Icons::icon(Icon::Save, Qt::white, 20));
}

QCoro::Task<void> CreatePatientWidgetState::_createPatient()
{
    // A second press while a send is running does nothing; refresh also disables the button then.
    if (_model->isCreating) co_return;
    const QString name = _model->patientNameController->text().trimmed();
    if (name.isEmpty()) {
        showMessage(this, QStringLiteral("Patient name is required"));
        co_return;
    }
    // The page can close while the task awaits; self then turns null, and each step after the
    // await checks it before touching members.
    QPointer<CreatePatientWidgetState> self(this);
    _model->isCreating = true;
    refresh();

    std::optional<QString> error;
    try {
        // Thrown so that the catch below shows the text as an error and clears the running state.
        if (!_server) throw std::runtime_error("Exception: No PACS server configured");
        // A local copy: the call below captures it by reference, and the coroutine frame keeps it
        // alive across the await.
        const PacsServer server = *_server;
        const QString patientId =
            CreatePatientLogic::patientIdFor(_model->patientIdController->text(), Clock::instance().millisecondsSinceEpoch());
        const QString birthDate = _model->birthDateController->text().trimmed();
        const QString sex = _model->sexController->text().trimmed();
        // The last callback hands the bridge a check of whether the page still exists.
        auto sending = _bridge->callUnderTls(
            server.tls(), [&] { return _bridge->createPatient(server.peer(), birthDate, patientId, name, sex); },
            [self] { return bool(self); });
        const std::optional<QVariantMap> sent = co_await sending;
        // A gone page or an empty reply ends the task here, with no message shown and isCreating
        // left as it is.
        if (!self || !sent) co_return;
        const UploadResult result = UploadResult::from(*sent);
        _model->isCreating = false;
        refresh();
        // Only a success that is present and neither true nor 1 is an error; a reply with no
        // success at all is taken as created.
        if (result.failedForNewPatient()) {
            showMessage(this, QStringLiteral("Error: ") + result.errorTextOrKind(), MessageColour::Red);
            co_return;
        }
        // A warning still counts as created, shown orange for six seconds instead of green for
        // three.
        if (result.warning.isEmpty())
            showMessage(this, QStringLiteral("Patient created successfully!"), MessageColour::Green, 3000);
        else
            showMessage(this, QStringLiteral("Patient sent but: ") + result.warning, MessageColour::Orange, 6000);
        // The page is left after either success message.
        safePop(this);
        co_return;
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    // Checked again before touching members, since the page may have closed while the task ran.
    if (!self) co_return;
    _model->isCreating = false;
    refresh();
    // error always holds a value here, because every path through the try without a throw returns
    // before this line.
    showMessage(this, QStringLiteral("Error: ") + *error, MessageColour::Red);
}
