/*
 * Shows the page for adding or editing one PACS server. The constructor reads the server id and
 * the new-server flag from the route. It builds every widget once and fills the fields from the
 * stored record or from defaults. It then hands styling to a page skeleton and starts a TLS
 * availability check in the background. Plain members carry the state: testing, submitting, test
 * passed, TLS wanted and TLS available. After each change refresh redraws everything from those
 * members. "Test & Save" tests the connection through the DICOM bridge and saves only on success,
 * while "Save" saves without a test. Both coroutines check a QPointer after every await, because
 * the page may close meanwhile.
 */
#include "pages/server_settings/server_settings_widget.h"

#include "shell/drag_scroll.h"
#include "shell/app_bar.h"

#include "pages/server_settings/server_settings_logic.h"
#include "shell/settings_tiles.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/pacs_server_manager.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/clickable.h"
#include "shell/dialogs.h"
#include "shell/file_picker.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/transient_message.h"

#include <QCheckBox>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

namespace {
// Alert red is unused below; green colours the lock when TLS is on.
const QColor red = AppColours::alertRed;
const QColor green = AppColours::successGreen;

// Both roles are set so that the colour applies whether the widget draws its text as a label or as
// a button.
void setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    widget->setPalette(p);
}
}  // namespace


ServerSettingsWidget::ServerSettingsWidget(const RouteParameters &params, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("serverSettingsPage"));
    _bridge = &DcmtkBridge::instance();
    // Without a serverId parameter a fresh id is made from the clock. For example 123456
    // milliseconds gives "pacs_123456". That id matches no stored record, so the form opens with
    // defaults.
    _serverId = params.textParam(QStringLiteral("serverId"))
                    .value_or(QStringLiteral("pacs_") + QString::number(Clock::instance().millisecondsSinceEpoch()));
    // Only the exact text "true" marks the page as new. A missing parameter or any other text,
    // such as "True", leaves it as an edit page.
    _isNew = params.textParam(QStringLiteral("isNew")) == std::optional<QString>(QStringLiteral("true"));
    buildForm();

    // The lookup must come after buildForm, because the results are written straight into the line
    // edits it creates.
    const ServerSettingsLogic::Form form =
        ServerSettingsLogic::formFor(PacsServerManager::instance().getById(_serverId));
    _nameController->setText(form.name);
    _hostController->setText(form.host);
    _portController->setText(form.port);
    _httpPortController->setText(form.httpPort);
    _aeTitleController->setText(form.aeTitle);
    _calledAeTitleController->setText(form.calledAeTitle);
    _httpUsernameController->setText(form.httpUsername);
    _httpPasswordController->setText(form.httpPassword);
    _tlsEnabled = form.tlsEnabled;
    _tlsCertFile = form.tlsCertFile;
    _tlsKeyFile = form.tlsKeyFile;
    _tlsCaFile = form.tlsCaFile;
    _roleStorage->setChecked(form.roleStorage);
    _roleQueryRetrieve->setChecked(form.roleQueryRetrieve);
    _roleMwl->setChecked(form.roleMwl);
    // The skeleton's callbacks use widgets built above, so it is created only after buildForm.
    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { refresh(); });
    m_skeleton->themeChanged();
    // The task is started and not awaited, so the constructor returns at once and the check's
    // result reaches the page later through refresh.
    _loadTlsAvailable();
}

// The eight fields are children of the page and go with it.
ServerSettingsWidget::~ServerSettingsWidget() = default;

QString ServerSettingsWidget::title() const
{
    // The title follows _isNew, which both save paths clear after a successful save.
    return _isNew ? QStringLiteral("Add PACS Server") : QStringLiteral("Server Settings");
}

QLineEdit *ServerSettingsWidget::addField(QVBoxLayout *layout, const QString &objectName, const QString &label,
                                          const QString &hint)
{
    // Captions go into the secondary list so that restyle gives them the small secondary text
    // style.
    QLabel *caption = plainLabel(label, this);
    m_secondary << caption;
    layout->addWidget(caption);
    auto *field = new QLineEdit(this);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    // The caption doubles as the accessible name, so screen readers announce the same words the
    // user sees.
    field->setAccessibleName(label);
    field->setMinimumHeight(38);
    AppStyle::setLook(field, "serverField");
    layout->addWidget(field);
    layout->addSpacing(8);
    return field;
}

// The new check box is handed back through box, which points at one of the role members, so the
// caller can read it later through currentForm.
QWidget *ServerSettingsWidget::roleRow(QCheckBox **box, const QString &title, const QString &subtitle, bool checked)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    *box = new QCheckBox(title, row);
    (*box)->setChecked(checked);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(*box);
    QLabel *sub = plainLabel(subtitle, row);
    // The left margin indents the subtitle under the check box's text rather than under its box.
    sub->setContentsMargins(26, 0, 0, 0);
    m_secondary << sub;
    texts->addWidget(sub);
    layout->addLayout(texts, 1);
    return row;
}

QString *ServerSettingsWidget::tlsField(const QString &label)
{
    // Labels map to members by exact text. The strings must match those passed to tlsRow in
    // buildForm; any other label, including "CA Certificate", reaches the CA file.
    if (label == QLatin1String("Client Certificate")) return &_tlsCertFile;
    if (label == QLatin1String("Private Key")) return &_tlsKeyFile;
    return &_tlsCaFile;
}

QWidget *ServerSettingsWidget::tlsRow(const QString &label)
{
    auto *row = new QFrame(this);
    row->setObjectName(QStringLiteral("tlsRow"));
    // The label is stored on the row so that refresh can find the matching path with tlsField.
    row->setProperty("label", label);
    row->setCursor(Qt::PointingHandCursor);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel *name = plainLabel(label, row);
    texts->addWidget(name);
    QLabel *file = plainLabel(QString(), row);
    // refresh finds this label and the clear button below by their object names, so they must stay
    // unique within a row.
    file->setObjectName(QStringLiteral("tlsFileName"));
    texts->addWidget(file);
    layout->addLayout(texts, 1);
    auto *clear = new QPushButton(QStringLiteral("\u2715"), row);
    clear->setObjectName(QStringLiteral("tlsClear"));
    clear->setFlat(true);
    clear->setFixedSize(32, 32);
    clear->setToolTip(QStringLiteral("Clear"));
    layout->addWidget(clear);
    // The label is captured by value so that each clear button empties its own path, and refresh
    // then hides the button again.
    connect(clear, &QPushButton::clicked, this, [this, label] {
        tlsField(label)->clear();
        refresh();
    });
    // A click anywhere on the row opens the file picker for that row's file.
    Clickable::attach(row, [this, label] { _pickTlsFile(label); }, label);
    return row;
}

void ServerSettingsWidget::buildForm()
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The title is left empty here, because refresh sets it from title().
    m_bar = makeAppBar(this, QString(), true);
    m_bar.row->setContentsMargins(8, 0, 12, 0);
    QHBoxLayout *bar = m_bar.row;
    m_saveAction = new QPushButton(QStringLiteral("Save"), m_bar.frame);
    m_saveAction->setObjectName(QStringLiteral("saveAction"));
    m_saveAction->setFlat(true);
    // The coroutine is started, and its own guard ignores clicks while a save is already running.
    connect(m_saveAction, &QPushButton::clicked, this, [this] { _save(); });
    bar->addWidget(m_saveAction);
    layout->addWidget(m_bar.frame);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    enableDragScrolling(scroll);
    auto *content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("serverSettingsContent"));
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 24);
    auto *column = new QWidget(content);
    // The form is capped at 640 pixels wide. The equal stretches on either side keep it centred on
    // wide windows.
    column->setMaximumWidth(640);
    auto *form = new QVBoxLayout(column);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(4);
    outer->addStretch(1);
    outer->addWidget(column, 8);
    outer->addStretch(1);

    // Headings are kept apart from the secondary labels so that restyle can give them the theme's
    // primary colour.
    auto heading = [&](const QString &text) {
        QLabel *label = plainLabel(text, column);
        m_headings << label;
        form->addSpacing(10);
        form->addWidget(label);
        form->addSpacing(4);
        return label;
    };

    _nameController = addField(form, QStringLiteral("nameField"), QStringLiteral("Server Name"),
                               QStringLiteral("e.g. Hospital PACS"));
    heading(QStringLiteral("Connection"));
    _hostController = addField(form, QStringLiteral("hostField"), QStringLiteral("Host"), QString());
    _portController = addField(form, QStringLiteral("portField"), QStringLiteral("DICOM Port"), QString());
    _httpPortController =
        addField(form, QStringLiteral("httpPortField"), QStringLiteral("HTTP Port (Orthanc REST)"), QString());
    _httpUsernameController = addField(form, QStringLiteral("httpUsernameField"), QStringLiteral("HTTP Username"),
                                       QStringLiteral("Leave empty if no auth"));
    _httpPasswordController = addField(form, QStringLiteral("httpPasswordField"), QStringLiteral("HTTP Password"),
                                       QStringLiteral("Leave empty if no auth"));
    _httpPasswordController->setEchoMode(QLineEdit::Password);
    _httpPasswordController->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
    _aeTitleController = addField(form, QStringLiteral("aeTitleField"), QStringLiteral("AE Title"), QString());
    _calledAeTitleController =
        addField(form, QStringLiteral("calledAeTitleField"), QStringLiteral("Called AE Title"), QString());

    heading(QStringLiteral("Server Roles"));
    QLabel *define = plainLabel(QStringLiteral("Define what this server is used for"), column);
    m_secondary << define;
    form->addWidget(define);
    form->addWidget(roleRow(&_roleStorage, QStringLiteral("Storage (C-STORE / C-GET)"),
                            QStringLiteral("Send and retrieve DICOM images"), true));
    form->addWidget(roleRow(&_roleQueryRetrieve, QStringLiteral("Query / Retrieve (C-FIND)"),
                            QStringLiteral("Browse patients, studies, series"), true));
    form->addWidget(roleRow(&_roleMwl, QStringLiteral("Modality Worklist (MWL)"),
                            QStringLiteral("Query scheduled procedures"), false));

    heading(QStringLiteral("TLS / Security"));
    auto *tls = new QWidget(column);
    auto *tlsLayout = new QHBoxLayout(tls);
    tlsLayout->setContentsMargins(0, 4, 0, 4);
    // The lock starts grey; refresh recolours it once the TLS state is known.
    m_tlsLock = lockIcon(QColor(Qt::gray), 20, tls);
    tlsLayout->addWidget(m_tlsLock);
    auto *tlsTexts = new QVBoxLayout;
    tlsTexts->setSpacing(0);
    m_tlsTitle = plainLabel(QString(), tls);
    m_tlsSubtitle = plainLabel(QString(), tls);
    tlsTexts->addWidget(m_tlsTitle);
    tlsTexts->addWidget(m_tlsSubtitle);
    tlsLayout->addLayout(tlsTexts, 1);
    m_tlsSwitch = new ToggleSwitch(tls);
    m_tlsSwitch->setObjectName(QStringLiteral("tlsSwitch"));
    // The switch only asks for a change. The request is ignored while TLS is unavailable, and
    // refresh then sets the switch to match _tlsEnabled.
    connect(m_tlsSwitch, &ToggleSwitch::changeRequested, this, [this](bool wanted) {
        if (!_tlsAvailable) return;
        _tlsEnabled = wanted;
        refresh();
    });
    tlsLayout->addWidget(m_tlsSwitch);
    form->addWidget(tls);

    m_tlsFiles = new QWidget(column);
    auto *files = new QVBoxLayout(m_tlsFiles);
    files->setContentsMargins(24, 0, 0, 0);
    files->setSpacing(0);
    // These three labels must match the strings that tlsField compares against.
    for (const QString &label :
         {QStringLiteral("Client Certificate"), QStringLiteral("Private Key"), QStringLiteral("CA Certificate")})
        files->addWidget(tlsRow(label));
    form->addWidget(m_tlsFiles);

    form->addSpacing(16);
    m_testButton = new QPushButton(column);
    m_testButton->setObjectName(QStringLiteral("testAndSave"));
    AppStyle::setLook(m_testButton, "testButton");
    m_testButton->setMinimumHeight(46);
    connect(m_testButton, &QPushButton::clicked, this, [this] { _testAndSave(); });
    // A small running indicator inside the button while the test runs.
    auto *inside = new QHBoxLayout(m_testButton);
    inside->setContentsMargins(16, 0, 16, 0);
    auto *spinner = new QProgressBar(m_testButton);
    spinner->setObjectName(QStringLiteral("testSpinner"));
    // A range of 0 to 0 turns the progress bar into a busy indicator with no set progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    spinner->hide();
    inside->addWidget(spinner, 0, Qt::AlignVCenter);
    inside->addStretch(1);
    m_testSpinner = spinner;
    form->addWidget(m_testButton);
    form->addStretch(1);

    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

void ServerSettingsWidget::restyle()
{
    // Only theme-dependent looks are set here; texts, visibility and enabled states belong to
    // refresh.
    const AppTheme theme = AppTheme::of(this);
    styleAppBar(this, m_bar, theme);
    // The save action sits on the coloured app bar, so it is forced to white instead of taking a
    // theme colour.
    applyTextStyle(m_saveAction, TextStyleHelper::override(theme.titleSmall(), QColor(Qt::white)));
    setTextColour(m_saveAction, Qt::white);
    for (QLabel *heading : std::as_const(m_headings))
        applyTextStyle(heading, TextStyleHelper::override(theme.titleSmall(), theme.primary()));
    for (QLabel *label : std::as_const(m_secondary))
        applyTextStyle(label, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    applyTextStyle(m_tlsTitle, theme.bodyMedium());
    applyTextStyle(m_tlsSubtitle, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    m_tlsSwitch->setOnColour(theme.primary());
}

void ServerSettingsWidget::refresh()
{
    // Every visible state is derived from the member flags, so refresh can run any number of times
    // and in any order after a change.
    const AppTheme theme = AppTheme::of(this);
    m_bar.title->setText(title());
    // The bar's save action appears only for servers that already exist; a new server can only be
    // added through the tested path.
    m_saveAction->setVisible(!_isNew);
    m_saveAction->setEnabled(!_isSubmitting);

    m_tlsTitle->setText(_tlsEnabled ? QStringLiteral("TLS Enabled") : QStringLiteral("TLS Disabled"));
    m_tlsSubtitle->setText(_tlsAvailable ? QStringLiteral("Encrypt connection to this server")
                                         : QStringLiteral("OpenSSL not available in this build"));
    m_tlsSwitch->setValue(_tlsEnabled);
    m_tlsSwitch->setEnabled(_tlsAvailable);
    setLockColour(m_tlsLock, _tlsEnabled ? green : theme.secondaryText());
    m_tlsFiles->setVisible(_tlsEnabled);
    // Each row finds its path through its stored label. An empty path shows the "not set" wording
    // in grey with no clear button.
    for (QWidget *row : m_tlsFiles->findChildren<QWidget *>(QStringLiteral("tlsRow"))) {
        const QString path = *tlsField(row->property("label").toString());
        auto *file = row->findChild<QLabel *>(QStringLiteral("tlsFileName"));
        file->setText(ServerSettingsLogic::fileLabel(path));
        applyTextStyle(file, TextStyleHelper::override(theme.bodySmall(),
                                                       path.isEmpty() ? QColor(Qt::gray) : theme.primaryText()));
        row->findChild<QPushButton *>(QStringLiteral("tlsClear"))->setVisible(!path.isEmpty());
    }

    // Both actions share the submitting flag, so a save in progress also blocks a test, and the
    // reverse.
    m_testButton->setEnabled(!_isTesting && !_isSubmitting);
    m_testSpinner->setVisible(_isTesting);
    if (_isTesting)
        m_testButton->setText(QStringLiteral("Testing..."));
    else if (_testPassed)
        m_testButton->setText(QStringLiteral("\u2713  Test && Save"));
    else
        m_testButton->setText(QStringLiteral("Test && Save"));
    // The passed state is handed to the style, so the button can look different after a successful
    // test.
    AppStyle::setLookState(m_testButton, "passed", _testPassed);
}

QCoro::Task<void> ServerSettingsWidget::_loadTlsAvailable()
{
    // The check may finish after the page has closed; the QPointer becomes null then, and no
    // member is touched.
    QPointer<ServerSettingsWidget> self(this);
    bool available = false;
    try {
        available = co_await DcmtkBridge::instance().isTlsAvailable();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("server settings: TLS check failed: ") + QString::fromUtf8(e.what());
        // On failure the check counts as done but _tlsAvailable keeps its previous value and no
        // refresh runs.
        if (self) _tlsChecked = true;
        co_return;
    }
    if (!self) co_return;
    _tlsAvailable = available;
    _tlsChecked = true;
    refresh();
}

// The label is taken by value, so the coroutine keeps its own copy across the await.
QCoro::Task<void> ServerSettingsWidget::_pickTlsFile(QString label)
{
    QPointer<ServerSettingsWidget> self(this);
    const std::optional<QString> picked = co_await pickOneFile(this, QStringLiteral("Select ") + label);
    // A cancelled picker, or a page closed while the picker was open, leaves the paths unchanged.
    if (!self || !picked) co_return;
    const std::optional<QString> copy = ServerSettingsLogic::copyTlsFile(*picked);
    // A failed copy is only logged; the row keeps its earlier file.
    if (!copy) {
        qDebug().noquote() << QStringLiteral("server settings: could not copy ") + *picked;
        co_return;
    }
    *tlsField(label) = *copy;
    refresh();
}

namespace {
// Only the eight line edits are read here; currentForm adds the TLS and role values, which live in
// members and check boxes.
ServerSettingsLogic::Form formOf(QLineEdit *name, QLineEdit *host, QLineEdit *port, QLineEdit *httpPort,
                                 QLineEdit *ae, QLineEdit *called, QLineEdit *user, QLineEdit *password)
{
    ServerSettingsLogic::Form form;
    form.name = name->text();
    form.host = host->text();
    form.port = port->text();
    form.httpPort = httpPort->text();
    form.aeTitle = ae->text();
    form.calledAeTitle = called->text();
    form.httpUsername = user->text();
    form.httpPassword = password->text();
    return form;
}
}  // namespace

QCoro::Task<void> ServerSettingsWidget::_testAndSave()
{
    // A second click while a test or save runs is ignored. Both flags are set together so refresh
    // disables both actions.
    if (_isTesting || _isSubmitting) co_return;
    QPointer<ServerSettingsWidget> self(this);
    _isTesting = true;
    _isSubmitting = true;
    refresh();

    const ServerSettingsLogic::Form form = currentForm();
    const PacsServer record = ServerSettingsLogic::buildServer(_serverId, form);
    // TLS is used only when it is both wanted and available, so an enabled flag on a build without
    // TLS tests a plain connection.
    const bool withTls = _tlsEnabled && _tlsAvailable;

    std::optional<QString> error;
    bool passed = false;
    try {
        DcmtkBridge &bridge = DcmtkBridge::instance();
        PeerTls tls = record.tls();
        // The record's TLS settings are kept, but the enabled flag is replaced by the decision
        // above.
        tls.enabled = withTls;
        auto sending = bridge.callUnderTls(tls, [&] { return bridge.testServerConnection(record.peer()); });
        const std::optional<bool> answered = co_await sending;
        // No answer counts as a failed test.
        passed = answered.value_or(false);
        // These flags are set without a refresh, because refresh runs once at the end with the
        // final state.
        if (self) {
            _testPassed = passed;
            _isTesting = false;
        }
        if (passed) {
            // The record saved is the one built when the button was pressed. The save still runs
            // even if the page has closed during the test.
            co_await ServerSettingsLogic::saveServer(record);
            if (self) _isNew = false;
        }
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    _isSubmitting = false;
    // An exception from either the test or the save clears every flag, so the button returns to
    // its plain, untested look.
    if (error) {
        _testPassed = false;
        _isTesting = false;
        refresh();
        showMessage(this, QStringLiteral("Error: ") + *error, MessageColour::Red);
        co_return;
    }
    refresh();
    if (passed) {
        showMessage(this, QStringLiteral("Connected! Server saved."), MessageColour::Green);
        // A successful save leaves the page; a failed test keeps it open with the fields as typed.
        safePop(this);
    } else {
        showMessage(this, QStringLiteral("Connection failed"), MessageColour::Red);
    }
}

ServerSettingsLogic::Form ServerSettingsWidget::currentForm() const
{
    // Snapshots the current field values together with the TLS members and the role boxes.
    ServerSettingsLogic::Form form =
        formOf(_nameController, _hostController, _portController, _httpPortController, _aeTitleController,
               _calledAeTitleController, _httpUsernameController, _httpPasswordController);
    form.tlsEnabled = _tlsEnabled;
    form.tlsCertFile = _tlsCertFile;
    form.tlsKeyFile = _tlsKeyFile;
    form.tlsCaFile = _tlsCaFile;
    form.roleStorage = _roleStorage->isChecked();
    form.roleQueryRetrieve = _roleQueryRetrieve->isChecked();
    form.roleMwl = _roleMwl->isChecked();
    return form;
}

QCoro::Task<void> ServerSettingsWidget::_save()
{
    // Unlike the test path, this guard checks only the submitting flag; a running test already
    // holds that flag, so a test still blocks it.
    if (_isSubmitting) co_return;
    QPointer<ServerSettingsWidget> self(this);
    _isSubmitting = true;
    refresh();
    const ServerSettingsLogic::Form form = currentForm();
    std::optional<QString> error;
    try {
        co_await ServerSettingsLogic::saveServer(ServerSettingsLogic::buildServer(_serverId, form));
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    _isSubmitting = false;
    refresh();
    if (error) {
        // A save that did not reach the disk is not reported as done.
        showMessage(this, QStringLiteral("Error: ") + *error, MessageColour::Red);
        co_return;
    }
    // The page is marked as existing before it closes, so the title and the save action match the
    // stored record if it stays visible.
    _isNew = false;
    showMessage(this, QStringLiteral("Server saved"), MessageColour::Green);
    safePop(this);
}
