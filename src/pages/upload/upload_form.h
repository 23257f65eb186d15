#pragma once

// The upload page's form: the six fields, the patient and study pickers
// that query the PACS, and the date-of-birth picker. The fields are the
// model's text controllers; the selections are kept here.

#include "models/pacs_rows.h"
#include "pages/upload/upload_logic.h"
#include "pages/upload/upload_section.h"
#include "services/pacs_server.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QVariantMap>

#include <functional>
#include <optional>

class DcmtkBridge;
class QLabel;
class QLineEdit;
class QToolButton;
class UploadSpinner;

class UploadForm : public UploadSection {
    Q_OBJECT
public:
    UploadForm(const UploadContext &context, QWidget *parent);

    // The route's values, each only when given and not empty.
    void prefill();
    void restyle(const AppTheme &theme) override;
    void refresh() override;
    // The fields as typed, the selected study and the route's targets.
    UploadLogic::Form values() const;

    QCoro::Task<void> _loadPatients();
    QCoro::Task<void> _loadStudies(QString patientId);
    QCoro::Task<void> _showPatientPicker();
    void _selectPatient(const PatientRow &row);
    QCoro::Task<void> _showStudyPicker();
    void _selectStudy(const StudyRow &row);
    QCoro::Task<void> _pickBirthDate();

    QList<PatientRow> _patients;
    QList<StudyRow> _studies;
    bool _loadingPatients = false;
    bool _loadingStudies = false;
    std::optional<QString> _selectedPatientId;
    std::optional<QString> _selectedStudyUid;
    // "New Study" chosen since the last study or patient choice.
    bool _newStudyChosen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeField(QLineEdit *field, const QString &label, const QString &hint, int icon, QWidget *trailing);
    // A search button with its spinner beside it, one shown at a time.
    QWidget *makeSearch(const QString &tooltip, const QString &name, const QString &spinnerName, QToolButton *&button,
                        UploadSpinner *&spinner);
    void patientIdEdited(const QString &text);
    // The studies of an earlier patient go, and any answer still on its way.
    void forgetStudies();
    // The server's TLS, then the query; none when either fails or the page went.
    using Query = std::function<QCoro::Task<QList<QVariantMap>>(DcmtkBridge &, const PacsServer &)>;
    QCoro::Task<std::optional<QList<QVariantMap>>> askServer(PacsServer server, Query query);

    // Newest patient and study queries; an older answer is dropped.
    int m_patientsGeneration = 0;
    int m_studiesGeneration = 0;
    bool m_writingFields = false;

    QToolButton *m_patientSearch = nullptr;
    UploadSpinner *m_patientSpinner = nullptr;
    QToolButton *m_studySearch = nullptr;
    UploadSpinner *m_studySpinner = nullptr;
    QToolButton *m_birthClear = nullptr;
    QList<QLabel *> m_fieldLabels;
    QList<QLabel *> m_fieldIcons;
};
