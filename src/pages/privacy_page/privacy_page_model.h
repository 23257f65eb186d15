#pragma once

#include "shell/page_model.h"

// The privacy page's model: the page has no controllers, so it holds nothing.
class PrivacyPageModel : public PageModel {
};
