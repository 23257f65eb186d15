#pragma once

// The world of a viewer benchmark: an offscreen screen unless another is
// asked for, and every folder, the recent files and the annotation store in
// one temporary folder, so a run leaves nothing behind.

#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "services/standard_folders.h"

#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>

// Before the QApplication is made.
inline void useOffscreenUnlessSet()
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
}

class ViewerBenchFolders {
public:
    ViewerBenchFolders()
    {
        StandardFolders::redirectTo(m_dir.path());
        RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
        AnnotationStorageService::setDatabaseDirectoryForTesting(m_dir.path());
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
