#pragma once

// The upload page's sources and chosen files: the Photos, Video and Files
// cards, the big card while nothing is chosen, and the strip of chosen
// files with their reduced copies. The list itself is the model's.

#include "pages/upload/upload_section.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;

class UploadSources : public UploadSection {
    Q_OBJECT
public:
    UploadSources(const UploadContext &context, QWidget *parent);

    void restyle(const AppTheme &theme) override;
    void refresh() override;

    QCoro::Task<void> _pickFromGallery();
    QCoro::Task<void> _pickVideoFromGallery();
    QCoro::Task<void> _pickFromFiles();
    // Paths dropped on the page, taken as "Files" takes them.
    void _addDropped(const QStringList &paths);
    void _clearAll();
    void _removeFile(int index);
    // After a run that partly failed: the files that reached the server
    // leave the list, so the next Upload sends only those that failed.
    void dropStored(const QStringList &stored);
    QCoro::Task<void> _claimShared();

Q_SIGNALS:
    // The entry at `index` left the list.
    void removed(int index);
    void cleared();

private:
    QWidget *makeSourceCards();
    QWidget *makeEmptyCard();
    QWidget *makeFilesBlock();
    void rebuildStrip();
    void appendFiles(const QStringList &paths, bool skipDuplicates);
    QCoro::Task<void> _loadThumbnail(QString path);

    QHash<QString, QImage> m_thumbnails;  // a null image: cannot be shown
    QSet<QString> m_thumbnailsLoading;

    QList<QWidget *> m_pickerCards;
    QWidget *m_emptyCard = nullptr;
    QWidget *m_filesBlock = nullptr;
    QLabel *m_filesCount = nullptr;
    QPushButton *m_addMore = nullptr;
    QScrollArea *m_stripScroll = nullptr;
    QHBoxLayout *m_strip = nullptr;
};
