/*
 * Holds the upload page's state apart from its widgets. initState creates the six line edits as
 * children of the given widget and gives the study and series descriptions their first texts.
 * dispose deletes the edits and nulls the pointers. The file list and the run flags are plain
 * fields that the page's sections read and write.
 */
#pragma once

#include "shell/page_model.h"

#include <QLineEdit>
#include <QPointer>
#include <QStringList>

// The upload page's model: the six text controllers with their first texts,
// the chosen files and the run's flags. The controllers are the page's
// fields; dispose releases them.
class UploadPageModel : public PageModel {
public:
    void initState(QWidget *context) override
    {
        patientIdController = make(context, QStringLiteral("patientIdField"));
        patientNameController = make(context, QStringLiteral("patientNameField"));
        patientBirthDateController = make(context, QStringLiteral("birthDateField"));
        imageNameController = make(context, QStringLiteral("imageNameField"));
        studyDescController = make(context, QStringLiteral("studyDescField"));
        studyDescController->setText(QStringLiteral("Mobile Upload"));
        seriesDescController = make(context, QStringLiteral("seriesDescField"));
        seriesDescController->setText(QStringLiteral("Uploaded Media"));
    }
    void dispose() override
    {
        // A QPointer goes null if the parent already deleted the edit, and deleting a null pointer
        // does nothing, so dispose is harmless after the parent's cleanup.
        for (QPointer<QLineEdit> *c : {&patientIdController, &patientNameController, &patientBirthDateController,
                                       &imageNameController, &studyDescController, &seriesDescController}) {
            delete c->data();
            *c = nullptr;
        }
    }

    QPointer<QLineEdit> patientIdController, patientNameController, patientBirthDateController, imageNameController,
        studyDescController, seriesDescController;
    QStringList selectedFiles;
    bool isUploading = false;
    int uploadIndex = 0;
    bool asMultiframe = false;

private:
    static QLineEdit *make(QWidget *context, const QString &name)
    {
        auto *field = new QLineEdit(context);
        field->setObjectName(name);
        return field;
    }
};
