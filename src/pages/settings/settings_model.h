#pragma once

#include "shell/page_model.h"

// The settings page keeps no controllers of its own.
class SettingsModel : public PageModel {};
