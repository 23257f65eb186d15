#pragma once

#include "shell/page_model.h"

// The home page's model: the page keeps no controllers, so it holds nothing.
class HomePageModel : public PageModel {
};
