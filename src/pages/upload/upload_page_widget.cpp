#include "pages/upload/upload_page_widget.h"

int UploadPageWidget::openCount = 0;
