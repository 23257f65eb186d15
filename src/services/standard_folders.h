#pragma once

// The standard folders of the platform: documents, application support and
// temporary. Tests redirect all three into one temporary folder so that
// nothing they do reaches the real home folder.

#include <QString>

class StandardFolders {
public:
    static QString documents();
    static QString applicationSupport();
    static QString temporary();

    // Points the three folders at sub-folders of root ("documents", "support",
    // "tmp"), created on first use. An empty root restores the real folders.
    static void redirectTo(const QString &root);
    static bool isRedirected();
};
