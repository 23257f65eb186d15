/*
 * Holds the upload page's metadata fields and the PACS lookups that can fill them. The line edits
 * belong to UploadPageModel and are reparented into framed rows built here. values collects their
 * text, together with the selections and route ids, into a Form. Patient and study queries go
 * through askServer, and each load bumps its own generation counter so that only the latest answer
 * is applied. m_writingFields marks the form's own writes, so that patientIdEdited drops the
 * patient selection and its studies only on user edits, and every change emits changed for the
 * page to redraw.
 */
#include "pages/upload/upload_form.h"

#include "pages/upload/upload_sheets.h"
#include "pages/upload/upload_spinner.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/dialogs.h"
#include "shell/icons.h"
#include "shell/plain_text.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace UploadLogic;

namespace {
QToolButton *searchButton(const QString &tooltip, const QString &name)
{
    // Created without a parent; the layout it is added to takes it over.
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
}  // namespace

UploadForm::UploadForm(const UploadContext &context, QWidget *parent) : UploadSection(context, parent)
{
    QVBoxLayout *column = this->column();
    UploadPageModel &m = model();
    // The icon is passed as an int and kept on the label so restyle can redraw it in the theme
    // colour.
    column->addWidget(makeField(m.imageNameController, QStringLiteral("Image Name"),
                                QStringLiteral("e.g. Chest X-Ray, Skin Photo"), int(Icon::Label), nullptr));

    QWidget *patientTrail = makeSearch(QStringLiteral("Select from PACS"), QStringLiteral("patientSearch"),
                                       QStringLiteral("patientSpinner"), m_patientSearch, m_patientSpinner);
    connect(m_patientSearch, &QToolButton::clicked, this, [this] { _showPatientPicker(); });
    column->addWidget(makeField(m.patientIdController, QStringLiteral("Patient ID *"), QString(), int(Icon::Badge),
                                patientTrail));
    // Every text change reaches patientIdEdited, including the form's own writes, which that
    // method filters out.
    connect(m.patientIdController, &QLineEdit::textChanged, this, &UploadForm::patientIdEdited);

    column->addWidget(makeField(m.patientNameController, QStringLiteral("Patient Name"), QStringLiteral("e.g. Doe^John"),
                                int(Icon::Person), nullptr));

    m_birthClear = searchButton(QStringLiteral("Clear"), QStringLiteral("birthDateClear"));
    connect(m_birthClear, &QToolButton::clicked, this, [this] {
        model().patientBirthDateController->clear();
        Q_EMIT changed();
    });
    // Read-only so the date comes only from the picker or the clear button; the event filter turns
    // taps and keys into the picker.
    m.patientBirthDateController->setReadOnly(true);
    m.patientBirthDateController->setCursor(Qt::PointingHandCursor);
    m.patientBirthDateController->installEventFilter(this);
    column->addWidget(makeField(m.patientBirthDateController, QStringLiteral("Date of Birth"),
                                QStringLiteral("Tap to select"), int(Icon::Calendar), m_birthClear));

    QWidget *studyTrail = makeSearch(QStringLiteral("Select existing study"), QStringLiteral("studySearch"),
                                     QStringLiteral("studySpinner"), m_studySearch, m_studySpinner);
    connect(m_studySearch, &QToolButton::clicked, this, [this] { _showStudyPicker(); });
    column->addWidget(makeField(m.studyDescController, QStringLiteral("Study Description"), QString(),
                                int(Icon::Folder), studyTrail));
    column->addWidget(makeField(m.seriesDescController, QStringLiteral("Series Description"), QString(),
                                int(Icon::Layers), nullptr));
}

QWidget *UploadForm::makeField(QLineEdit *field, const QString &label, const QString &hint, int icon,
                               QWidget *trailing)
{
    auto *block = new QWidget(this);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *caption = plainLabel(label, block);
    // Kept so restyle can recolour every caption.
    m_fieldLabels << caption;
    column->addWidget(caption);

    auto *box = new QFrame(block);
    box->setObjectName(QStringLiteral("fieldBox"));
    AppStyle::setLook(box, "uploadFieldBox");
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 2, 6, 2);
    row->setSpacing(8);
    auto *iconLabel = new QLabel(box);
    // The Icon value is stored as a property; restyle reads it back to draw the pixmap.
    iconLabel->setProperty("iconId", icon);
    iconLabel->setFixedSize(20, 20);
    m_fieldIcons << iconLabel;
    row->addWidget(iconLabel);
    // The model's line edit is moved into this row.
    field->setParent(box);
    field->setFrame(false);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    field->setMinimumHeight(38);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    row->addWidget(field, 1);
    if (trailing) {
        // Trailing widgets built without a parent, such as the search trails, are reparented here.
        trailing->setParent(box);
        row->addWidget(trailing);
    }
    column->addWidget(box);
    return block;
}

QWidget *UploadForm::makeSearch(const QString &tooltip, const QString &name, const QString &spinnerName,
                                QToolButton *&button, UploadSpinner *&spinner)
{
    auto *trail = new QWidget;
    auto *row = new QHBoxLayout(trail);
    row->setContentsMargins(0, 0, 0, 0);
    button = searchButton(tooltip, name);
    row->addWidget(button);
    spinner = new UploadSpinner(trail, 20);
    spinner->setObjectName(spinnerName);
    row->addWidget(spinner);
    return trail;
}

void UploadForm::prefill()
{
    const UploadRoute &route = m_context.route;
    // A missing value and an empty one both count as not given, so an empty route field leaves its
    // field untouched.
    const auto given = [](const std::optional<QString> &v) { return v && !v->isEmpty(); };
    UploadPageModel &m = model();
    // Set around the writes so patientIdEdited keeps the patient selection they establish.
    m_writingFields = true;
    if (given(route.patientId)) {
        _selectedPatientId = *route.patientId;
        m.patientIdController->setText(*route.patientId);
    }
    if (given(route.patientName)) m.patientNameController->setText(*route.patientName);
    if (given(route.studyDescription)) m.studyDescController->setText(*route.studyDescription);
    if (given(route.seriesDescription)) m.seriesDescController->setText(*route.seriesDescription);
    // Only the UID is taken here; the description field is filled from the route's own study
    // description.
    if (given(route.studyInstanceUID)) _selectedStudyUid = *route.studyInstanceUID;
    m_writingFields = false;
}

void UploadForm::restyle(const AppTheme &theme)
{
    for (QLabel *label : std::as_const(m_fieldLabels))
        applyTextStyle(label, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    for (QLabel *icon : std::as_const(m_fieldIcons))
        icon->setPixmap(Icons::pixmap(Icon(icon->property("iconId").toInt()), theme.secondaryText(), 20));
    m_patientSearch->setIcon(Icons::icon(Icon::Search, theme.primary(), 20));
    m_studySearch->setIcon(Icons::icon(Icon::Search, theme.primary(), 20));
    m_birthClear->setIcon(Icons::icon(Icon::Close, theme.secondaryText(), 18));
    m_patientSpinner->colour = theme.primary();
    m_studySpinner->colour = theme.primary();
}

void UploadForm::refresh()
{
    // The patient search is offered only when a server is configured, and the study search only
    // once studies are known.
    m_patientSearch->parentWidget()->setVisible(server().has_value());
    // During a load the spinner takes the button's place.
    m_patientSearch->setVisible(!_loadingPatients);
    m_patientSpinner->setVisible(_loadingPatients);
    m_studySearch->parentWidget()->setVisible(!_studies.isEmpty());
    m_studySearch->setVisible(!_loadingStudies);
    m_studySpinner->setVisible(_loadingStudies);
    // The clear button appears only while a date is set.
    m_birthClear->setVisible(!model().patientBirthDateController->text().isEmpty());
}

Form UploadForm::values() const
{
    const UploadPageModel &m = model();
    const UploadRoute &route = m_context.route;
    Form form;
    form.patientId = m.patientIdController->text();
    form.patientName = m.patientNameController->text();
    form.birthDate = m.patientBirthDateController->text();
    form.studyDescription = m.studyDescController->text();
    form.seriesDescription = m.seriesDescController->text();
    form.imageName = m.imageNameController->text();
    // The selected and route identifiers go with the text, so the caller can tell an existing
    // study from a new one.
    form.selectedStudyUid = _selectedStudyUid;
    form.newStudyChosen = _newStudyChosen;
    form.routePatientId = route.patientId;
    form.routeStudyUid = route.studyInstanceUID;
    form.routeSeriesUid = route.seriesInstanceUID;
    return form;
}

void UploadForm::patientIdEdited(const QString &text)
{
    // Only the user's edits forget the selection; the page's own writes keep it.
    if (m_writingFields) return;
    // Typing back exactly the selected id keeps the selection.
    if (_selectedPatientId && text == *_selectedPatientId) return;
    _selectedPatientId.reset();
    // Studies belong to the selected patient, so they go with it.
    forgetStudies();
    Q_EMIT changed();
}

void UploadForm::forgetStudies()
{
    _studies.clear();
    _selectedStudyUid.reset();
    _newStudyChosen = false;
    // Bumping the generation makes any study query still running drop its answer when it returns.
    ++m_studiesGeneration;
    _loadingStudies = false;
}

// ---- patients and studies ----

QCoro::Task<void> UploadForm::_loadPatients()
{
    if (!server()) co_return;
    QPointer<UploadForm> self(this);
    // A second call raises the counter from 1 to 2; the first call's answer then fails the check
    // below and is dropped, leaving the second call's loading flag in place.
    const int generation = ++m_patientsGeneration;
    _loadingPatients = true;
    Q_EMIT changed();
    // Named locals: GCC 12 mishandles temporaries built inside a co_await expression.
    const Query query = [](DcmtkBridge &bridge, const PacsServer &server) {
        return bridge.queryPatients(server.peer(), QString());
    };
    QCoro::Task<std::optional<QList<QVariantMap>>> asking = askServer(*server(), query);
    const std::optional<QList<QVariantMap>> rows = co_await asking;
    if (!self || generation != m_patientsGeneration) co_return;
    _loadingPatients = false;
    // A failed query leaves the earlier patient list as it was.
    if (rows) _patients = PacsRows::patients(*rows);
    Q_EMIT changed();
    // With patients loaded and a patient already selected, the studies for that patient are
    // fetched too.
    if (rows && _selectedPatientId && !_selectedPatientId->isEmpty()) _loadStudies(*_selectedPatientId);
}

QCoro::Task<void> UploadForm::_loadStudies(QString patientId)
{
    if (!server()) co_return;
    QPointer<UploadForm> self(this);
    const int generation = ++m_studiesGeneration;
    _loadingStudies = true;
    Q_EMIT changed();
    const Query query = [patientId](DcmtkBridge &bridge, const PacsServer &server) {
        return bridge.queryStudiesForPatient(server.peer(), patientId);
    };
    QCoro::Task<std::optional<QList<QVariantMap>>> asking = askServer(*server(), query);
    const std::optional<QList<QVariantMap>> rows = co_await asking;
    // As with patients, an answer from an older study query is dropped without touching the
    // loading flag.
    if (!self || generation != m_studiesGeneration) co_return;
    _loadingStudies = false;
    // An answer for a patient no longer selected would file pictures under the wrong study.
    if (rows && _selectedPatientId == patientId) _studies = PacsRows::studies(*rows);
    Q_EMIT changed();
}

// The server is taken by value, so it stays valid across the await whatever happens to the
// caller's copy.
QCoro::Task<std::optional<QList<QVariantMap>>> UploadForm::askServer(PacsServer server, Query query)
{
    QPointer<UploadForm> self(this);
    DcmtkBridge *bridge = m_context.bridge;
    try {
        // The last callable reports whether the form still exists.
        auto sending = bridge->callUnderTls(
            server.tls(), [&] { return query(*bridge, server); }, [self] { return bool(self); });
        co_return co_await sending;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<void> UploadForm::_showPatientPicker()
{
    // A tap with nothing loaded starts the query instead of opening an empty sheet; a later tap
    // shows the result.
    if (_patients.isEmpty() && !_loadingPatients) {
        _loadPatients();
        co_return;
    }
    QPointer<UploadForm> self(this);
    // The rows as shown: a query that ends while the sheet is open does not move them.
    const QList<PatientRow> shown = _patients;
    PickerSheet sheet;
    sheet.title = QStringLiteral("Select Patient");
    sheet.loading = _loadingPatients;
    sheet.emptyText = QStringLiteral("No patients found");
    sheet.avatar = PickerSheet::Avatar::Person;
    for (const PatientRow &row : shown)
        sheet.rows << PickerRow{patientTitle(row), patientSubtitle(row),
                                _selectedPatientId && row.id == *_selectedPatientId};
    const QVariant result = co_await showPickerSheet(this, sheet);
    if (!self) co_return;
    // The index is checked against the copy that was shown, so it always names a row the user saw.
    if (const std::optional<int> index = PickerSheet::chosenRow(result); index && *index < shown.size())
        _selectPatient(shown.at(*index));
}

void UploadForm::_selectPatient(const PatientRow &row)
{
    _selectedPatientId = row.id;
    UploadPageModel &m = model();
    // These writes are the form's own, so they don't clear the selection just made.
    m_writingFields = true;
    m.patientIdController->setText(row.id);
    m.patientNameController->setText(row.rawName);
    m.patientBirthDateController->setText(row.birthDate);
    m_writingFields = false;
    // The new patient's studies replace any old ones, and a query starts only for a non-empty id.
    forgetStudies();
    Q_EMIT changed();
    if (!row.id.isEmpty()) _loadStudies(row.id);
}

QCoro::Task<void> UploadForm::_showStudyPicker()
{
    QPointer<UploadForm> self(this);
    const QList<StudyRow> shown = _studies;
    PickerSheet sheet;
    sheet.title = QStringLiteral("Select Study");
    sheet.withNewStudy = true;
    sheet.loading = _loadingStudies;
    sheet.emptyText = QStringLiteral("No studies found for this patient");
    sheet.avatar = PickerSheet::Avatar::Folder;
    for (const StudyRow &row : shown)
        sheet.rows << PickerRow{studyTitle(row), studySubtitle(row),
                                _selectedStudyUid && row.uid == *_selectedStudyUid};
    const QVariant result = co_await showPickerSheet(this, sheet);
    if (!self) co_return;
    if (const std::optional<int> index = PickerSheet::chosenRow(result); index && *index < shown.size()) {
        _selectStudy(shown.at(*index));
    } else if (result.toString() == QLatin1String(PickerSheet::newStudy)) {
        // Choosing a new study clears the selected UID and the description, and sets the flag that
        // values reports.
        _selectedStudyUid.reset();
        _newStudyChosen = true;
        model().studyDescController->clear();
        Q_EMIT changed();
    }
}

void UploadForm::_selectStudy(const StudyRow &row)
{
    _selectedStudyUid = row.uid;
    // Picking an existing study cancels an earlier new-study choice.
    _newStudyChosen = false;
    model().studyDescController->setText(row.rawDescription);
    Q_EMIT changed();
}

// ---- date of birth ----

bool UploadForm::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the field's own destruction sends events here, and
    // comparing with the guarded field then casts a half-destroyed object.
    if (event->type() == QEvent::MouseButtonRelease && watched == model().patientBirthDateController &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        _pickBirthDate();
        // Consumed, so the read-only field gets no further handling of the click.
        return true;
    }
    // The keyboard's tap on the focused field.
    if (event->type() == QEvent::KeyPress && watched == model().patientBirthDateController) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            // Return, Enter and Space open the picker, matching a tap.
            _pickBirthDate();
            return true;
        }
    }
    // Every other event goes on as usual.
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> UploadForm::_pickBirthDate()
{
    QPointer<UploadForm> self(this);
    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("birthDateDialog"));
    dialog->setWindowTitle(QStringLiteral("Date of Birth"));
    auto *layout = new QVBoxLayout(dialog);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("birthDateCalendar"));
    // The range ends at today, so no future date can be picked.
    calendar->setDateRange(QDate(1900, 1, 1), QDate::currentDate());
    calendar->setSelectedDate(QDate(1990, 1, 1));
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Activating a date in the calendar accepts the dialog directly.
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    const int result = co_await showDialog(dialog.data());
    // If the dialog was destroyed while it was open, nothing can be read from it, so the handler
    // stops.
    if (!dialog) co_return;
    // The date is read before deleteLater, while the calendar still exists.
    const QDate chosen = calendar->selectedDate();
    dialog->deleteLater();
    if (!self || result != QDialog::Accepted) co_return;
    // Written without m_writingFields, which only affects the patient id field.
    model().patientBirthDateController->setText(dicomDate(chosen));
    Q_EMIT changed();
}
