/*
 * Starts the pick source by opening the file dialog instead of scanning the folder.
 */
#include "pages/gallery/local/pick_mode.h"

void PickMode::start()
{
    // The task runs on without being awaited; the chosen file goes to the viewer.
    _pickFile();
}
