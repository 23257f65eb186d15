#pragma once

#include "shell/page_model.h"
#include "shell/text_controller.h"

#include <memory>

// The create-patient page's fields and its running flag.
class CreatePatientModel : public PageModel {
public:
    std::unique_ptr<TextController> patientIdController;
    std::unique_ptr<TextController> patientNameController;
    std::unique_ptr<TextController> birthDateController;
    // The sex value the drop-down shows; "O" until another entry is chosen.
    std::unique_ptr<TextController> sexController;
    bool isCreating = false;

    void initState(QWidget *) override
    {
        patientIdController = std::make_unique<TextController>();
        patientNameController = std::make_unique<TextController>();
        birthDateController = std::make_unique<TextController>();
        sexController = std::make_unique<TextController>(QStringLiteral("O"));
    }

    void dispose() override
    {
        patientIdController.reset();
        patientNameController.reset();
        birthDateController.reset();
        sexController.reset();
    }
};
