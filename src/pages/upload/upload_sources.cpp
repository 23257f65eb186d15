/*
 * Builds the upload page's source section and keeps its view of the chosen files in step with
 * model().selectedFiles. The Photos, Video and Files cards each start a picker coroutine. The big
 * empty card shows while the list is empty, and the files block shows the count, an "Add more"
 * button and a strip of FileTiles once it is not. Every change to the list goes through
 * appendFiles, _removeFile, _clearAll or dropStored, each of which rebuilds the strip and emits
 * changed. Picture thumbnails are read on a worker thread and cached per path. Coroutines hold a
 * QPointer to the widget and stop if it was destroyed while they waited.
 */
#include "pages/upload/upload_sources.h"

#include "pages/upload/upload_images.h"
#include "pages/upload/upload_logic.h"
#include "services/shared_inbox.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/clickable.h"
#include "shell/file_picker.h"
#include "shell/icons.h"
#include "shell/plain_text.h"
#include "shell/transient_message.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>

using namespace UploadLogic;

namespace {
// The edge of a strip tile in pixels. Thumbnails are requested at twice this size, 200 pixels.
constexpr int tileSize = 100;

QStringList photoExtensions()
{
    return {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("heic"),
            QStringLiteral("heif"), QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("webp"),
            QStringLiteral("tif"), QStringLiteral("tiff")};
}

QStringList videoExtensions()
{
    return {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"), QStringLiteral("mpg"),
            QStringLiteral("mpeg"), QStringLiteral("m4v")};
}

// The suffix after the last dot is lowercased before the comparison, so "IMG.JPG" matches "jpg"
// and "scan.tar.gz" is judged by "gz" alone.
bool hasExtensionIn(const QString &path, const QStringList &extensions)
{
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

// A card that answers a click anywhere on it.
// A card of the "uploadCard" look that runs `onClick` when clicked.
QFrame *clickCard(QWidget *parent, const QString &name, const QString &accessibleName, std::function<void()> onClick)
{
    // Clickable::attach makes the whole frame react to a click, so children such as the icon and
    // text labels need no handlers of their own.
    auto *card = new QFrame(parent);
    card->setObjectName(name);
    AppStyle::setLook(card, "uploadCard");
    card->setCursor(Qt::PointingHandCursor);
    Clickable::attach(card, std::move(onClick), accessibleName);
    return card;
}

// One chosen file in the strip: the picture's reduced copy, a video square
// or a broken-picture square, with a round close button.
class FileTile : public QWidget {
public:
    // A tile's video flag is fixed at construction; rebuildStrip makes new tiles rather than
    // changing an existing one.
    FileTile(QWidget *parent, bool video) : QWidget(parent), m_video(video)
    {
        setObjectName(QStringLiteral("fileTile"));
        setFixedSize(tileSize, tileSize);
        close = new QToolButton(this);
        close->setObjectName(QStringLiteral("removeFile"));
        close->setToolTip(QStringLiteral("Remove"));
        close->setIcon(Icons::icon(Icon::Close, Qt::white, 14));
        close->setIconSize(QSize(14, 14));
        close->setFixedSize(22, 22);
        AppStyle::setLook(close, "overPictureButton");
        // Places the 22-pixel close button 4 pixels from the top-right corner of the 100-pixel
        // tile, at x = 100 - 22 - 4 = 74, y = 4.
        close->move(width() - close->width() - 4, 4);
    }
    enum class Kind { Video, Picture, Broken, Loading };
    // Video wins over any image. A non-video tile with no image is Broken once setImage has been
    // given a null image, and Loading until then.
    Kind kind() const { return m_video ? Kind::Video : m_image.isNull() ? (m_broken ? Kind::Broken : Kind::Loading) : Kind::Picture; }
    void setImage(const QImage &image)
    {
        m_image = image;
        // A null image means the file could not be read as a picture, so the tile switches from
        // Loading to Broken.
        m_broken = image.isNull();
        update();
    }
    QToolButton *close = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        // Everything drawn below is clipped to an 8-pixel rounded square, including the part of a
        // picture that overflows the tile.
        clip.addRoundedRect(QRectF(rect()), 8, 8);
        p.setClipPath(clip);
        const Kind k = kind();
        if (k == Kind::Picture) {
            // Cover the square, centred.
            const QSizeF s = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
            const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
            p.drawImage(target, m_image);
            return;
        }
        p.fillRect(rect(), k == Kind::Video ? QColor(0x61, 0x61, 0x61) : QColor(0xE0, 0xE0, 0xE0));
        // A loading tile is a plain light square with no icon, until setImage arrives.
        if (k == Kind::Loading) return;
        const QPixmap icon = k == Kind::Video ? Icons::pixmap(Icon::Videocam, Qt::white, 36)
                                              : Icons::pixmap(Icon::BrokenImage, QColor(0x75, 0x75, 0x75), 36);
        // The 36-pixel icon is centred: (100 - 36) / 2 = 32 pixels from the left and top edges.
        p.drawPixmap((width() - 36) / 2, (height() - 36) / 2, icon);
    }

private:
    bool m_video;
    bool m_broken = false;
    QImage m_image;
};
}  // namespace

UploadSources::UploadSources(const UploadContext &context, QWidget *parent) : UploadSection(context, parent)
{
    // The three blocks are added in this order. Only one of the empty card and the files block is
    // visible at a time, as refresh decides.
    QVBoxLayout *column = this->column();
    column->addWidget(makeSourceCards());
    column->addWidget(makeEmptyCard());
    column->addWidget(makeFilesBlock());
}

QWidget *UploadSources::makeSourceCards()
{
    auto *row = new QWidget(this);
    auto *sources = new QHBoxLayout(row);
    sources->setContentsMargins(0, 0, 0, 0);
    sources->setSpacing(12);
    // Each card has a label, an icon and the picker member to start. The member pointer is copied
    // into the lambda, so every card calls its own picker on this widget.
    const struct {
        const char *label;
        Icon icon;
        QCoro::Task<void> (UploadSources::*action)();
    } cards[] = {{"Photos", Icon::PhotoLibrary, &UploadSources::_pickFromGallery},
                 {"Video", Icon::Videocam, &UploadSources::_pickVideoFromGallery},
                 {"Files", Icon::FolderOpen, &UploadSources::_pickFromFiles}};
    for (const auto &c : cards) {
        const auto action = c.action;
        QFrame *card = clickCard(row, QStringLiteral("pickerCard"), QString::fromLatin1(c.label),
                                 [this, action] { (this->*action)(); });
        // The icon id is stored on the card because restyle paints the icon later, in the theme's
        // colour. The icon label is left empty here.
        card->setProperty("label", QString::fromLatin1(c.label));
        card->setProperty("iconId", int(c.icon));
        auto *v = new QVBoxLayout(card);
        v->setContentsMargins(8, 16, 8, 16);
        v->setSpacing(6);
        auto *icon = new QLabel(card);
        icon->setObjectName(QStringLiteral("cardIcon"));
        icon->setAlignment(Qt::AlignCenter);
        v->addWidget(icon);
        QLabel *text = plainLabel(QString::fromLatin1(c.label), card);
        text->setAlignment(Qt::AlignCenter);
        v->addWidget(text);
        // restyle walks this list to colour each card's icon and text.
        m_pickerCards << card;
        sources->addWidget(card, 1);
    }
    return row;
}

QWidget *UploadSources::makeEmptyCard()
{
    // No file yet: the big card.
    QFrame *empty = clickCard(this, QStringLiteral("emptyCard"), QStringLiteral("Tap to select images or videos"),
                              [this] { _pickFromGallery(); });
    empty->setMinimumHeight(150);
    auto *ev = new QVBoxLayout(empty);
    auto *emptyIcon = new QLabel(empty);
    emptyIcon->setObjectName(QStringLiteral("emptyIcon"));
    emptyIcon->setAlignment(Qt::AlignCenter);
    ev->addStretch(1);
    ev->addWidget(emptyIcon);
    QLabel *emptyText = plainLabel(QStringLiteral("Tap to select images or videos"), empty);
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    ev->addWidget(emptyText);
    ev->addStretch(1);
    // refresh shows this card only while no file is chosen.
    m_emptyCard = empty;
    return empty;
}

QWidget *UploadSources::makeFilesBlock()
{
    // Files chosen: the count, "Add more" and the strip.
    m_filesBlock = new QWidget(this);
    auto *fb = new QVBoxLayout(m_filesBlock);
    fb->setContentsMargins(0, 0, 0, 0);
    fb->setSpacing(8);
    auto *countRow = new QHBoxLayout;
    m_filesCount = plainLabel(QString(), m_filesBlock);
    m_filesCount->setObjectName(QStringLiteral("filesCount"));
    countRow->addWidget(m_filesCount, 1);
    m_addMore = new QPushButton(QStringLiteral("Add more"), m_filesBlock);
    m_addMore->setObjectName(QStringLiteral("addMore"));
    m_addMore->setFlat(true);
    m_addMore->setCursor(Qt::PointingHandCursor);
    // "Add more" starts the photo picker, so it follows the photo limit and appends without
    // skipping duplicates.
    connect(m_addMore, &QPushButton::clicked, this, [this] { _pickFromGallery(); });
    countRow->addWidget(m_addMore);
    fb->addLayout(countRow);
    m_stripScroll = new QScrollArea(m_filesBlock);
    m_stripScroll->setObjectName(QStringLiteral("fileStrip"));
    m_stripScroll->setFrameShape(QFrame::NoFrame);
    m_stripScroll->setWidgetResizable(true);
    m_stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip is 14 pixels taller than a tile. Vertical scrolling is off, so the row of tiles
    // only scrolls sideways.
    m_stripScroll->setFixedHeight(tileSize + 14);
    auto *stripContent = new QWidget(m_stripScroll);
    m_strip = new QHBoxLayout(stripContent);
    m_strip->setContentsMargins(0, 0, 0, 0);
    m_strip->setSpacing(8);
    // The stretch stays as the last item of the strip. rebuildStrip inserts tiles in front of it,
    // which keeps them packed to the left.
    m_strip->addStretch(1);
    m_stripScroll->setWidget(stripContent);
    fb->addWidget(m_stripScroll);
    return m_filesBlock;
}

void UploadSources::restyle(const AppTheme &theme)
{
    // The icons are pixmaps tinted with theme colours, so each theme change must paint them again.
    // The text label in each card is the one without an object name; the "cardIcon" label is
    // passed over.
    for (QWidget *card : std::as_const(m_pickerCards)) {
        card->findChild<QLabel *>(QStringLiteral("cardIcon"))
            ->setPixmap(Icons::pixmap(Icon(card->property("iconId").toInt()), theme.primary(), 32));
        for (QLabel *l : card->findChildren<QLabel *>())
            if (l->objectName().isEmpty()) applyTextStyle(l, theme.bodyMedium());
    }
    m_emptyCard->findChild<QLabel *>(QStringLiteral("emptyIcon"))
        ->setPixmap(Icons::pixmap(Icon::AddPhoto, theme.secondaryText(), 56));
    applyTextStyle(m_emptyCard->findChild<QLabel *>(QStringLiteral("emptyText")),
                   TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()));
    applyTextStyle(m_filesCount, theme.titleSmall());
    applyTextStyle(m_addMore, TextStyleHelper::override(theme.titleSmall(), theme.primary()));
    // A flat button draws its text with the palette's ButtonText role, so the primary colour is
    // set there as well as through the text style.
    QPalette p = m_addMore->palette();
    p.setColor(QPalette::ButtonText, theme.primary());
    m_addMore->setPalette(p);
}

void UploadSources::refresh()
{
    // The empty card and the files block swap on the count. For three files the label reads "3
    // file(s) selected".
    const int n = int(model().selectedFiles.size());
    m_emptyCard->setVisible(n == 0);
    m_filesBlock->setVisible(n > 0);
    m_filesCount->setText(QStringLiteral("%1 file(s) selected").arg(n));
}

// ---- the strip ----

void UploadSources::rebuildStrip()
{
    // Removes every tile but keeps the last item, the stretch added in makeFilesBlock. Each
    // removed tile widget and its layout item are deleted.
    while (m_strip->count() > 1) {
        QLayoutItem *item = m_strip->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QStringList &files = model().selectedFiles;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        auto *tile = new FileTile(m_strip->parentWidget(), isVideoFile(path));
        // The path property lets _loadThumbnail find the tiles for a path after it finishes, even
        // if the strip has been rebuilt in the meantime.
        tile->setProperty("path", path);
        tile->setToolTip(plainToolTip(QFileInfo(path).fileName()));
        // Queued: the removal rebuilds the strip, button included.
        connect(tile->close, &QToolButton::clicked, this, [this, i] { _removeFile(i); }, Qt::QueuedConnection);
        // Videos get no thumbnail; their tile draws a camera icon. A cached image, including a
        // null one for an unreadable file, is used without reading the file again.
        if (!isVideoFile(path)) {
            if (m_thumbnails.contains(path))
                tile->setImage(m_thumbnails.value(path));
            else
                _loadThumbnail(path);
        }
        m_strip->insertWidget(i, tile);
    }
}

QCoro::Task<void> UploadSources::_loadThumbnail(QString path)
{
    // A path whose read is still running is not read a second time, even if the strip is rebuilt
    // while the read is in progress.
    if (m_thumbnailsLoading.contains(path)) co_return;
    m_thumbnailsLoading.insert(path);
    QPointer<UploadSources> self(this);
    // Twice the tile's size keeps it sharp on high-density screens.
    // Named locals: GCC 12 mishandles temporaries built inside a co_await expression.
    QFuture<QImage> reading = QtConcurrent::run([path] { return UploadImages::thumbnail(path, 2 * tileSize); });
    const QImage image = co_await reading;
    // The widget may have been destroyed while the worker read the file. In that case the caches
    // and tiles are gone and nothing is touched.
    if (!self) co_return;
    m_thumbnailsLoading.remove(path);
    // A null result is cached too, so an unreadable file shows as broken and is not read again.
    m_thumbnails.insert(path, image);
    // Every tile for the path is updated, which covers a path that appears twice in the list.
    for (QWidget *w : m_stripScroll->widget()->findChildren<QWidget *>(QStringLiteral("fileTile")))
        if (w->property("path").toString() == path) static_cast<FileTile *>(w)->setImage(image);
}

// ---- the list ----

void UploadSources::appendFiles(const QStringList &paths, bool skipDuplicates)
{
    QStringList &files = model().selectedFiles;
    // With skipDuplicates, only what newPaths returns for the current list is added. When nothing
    // is left to add, the strip stays as it is and changed is not emitted.
    const QStringList add = skipDuplicates ? newPaths(files, paths) : paths;
    if (add.isEmpty()) return;
    files << add;
    rebuildStrip();
    Q_EMIT changed();
}

QCoro::Task<void> UploadSources::_pickFromGallery()
{
    QPointer<UploadSources> self(this);
    const FilePickRequest request{FilePickRequest::Kind::OpenMany, QStringLiteral("Photos"), photoExtensions(), {}};
    const QStringList picked = co_await m_context.picker->pick(this, request);
    if (!self) co_return;
    // The limit applies to this one pick, not to the list's total. If maxPhotos were 10 and 12
    // photos were picked, the first 10 are appended and the message reports the 2 left out.
    // Duplicates are kept.
    appendFiles(picked.mid(0, maxPhotos), false);
    if (picked.size() > maxPhotos)
        showMessage(this, photosLeftOutText(int(picked.size()) - maxPhotos), MessageColour::Orange);
}

QCoro::Task<void> UploadSources::_pickVideoFromGallery()
{
    QPointer<UploadSources> self(this);
    const FilePickRequest request{FilePickRequest::Kind::OpenOne, QStringLiteral("Video"), videoExtensions(), {}};
    const QStringList picked = co_await m_context.picker->pick(this, request);
    if (!self) co_return;
    // Only the first picked path is used, even though the request is OpenOne.
    appendFiles(picked.mid(0, 1), false);
}

QCoro::Task<void> UploadSources::_pickFromFiles()
{
    QPointer<UploadSources> self(this);
    const FilePickRequest request{FilePickRequest::Kind::OpenMany, QStringLiteral("Files"), fileExtensions(), {}};
    const QStringList picked = co_await m_context.picker->pick(this, request);
    if (!self) co_return;
    // Files from the Files picker have no count limit, but paths already in the list are skipped.
    appendFiles(picked, true);
}

void UploadSources::_addDropped(const QStringList &paths)
{
    QStringList accepted;
    for (const QString &path : paths)
        if (hasExtensionIn(path, fileExtensions())) accepted << path;
    appendFiles(accepted, true);
}

void UploadSources::_clearAll()
{
    model().selectedFiles.clear();
    // Listeners hear cleared while the strip still shows the old tiles; changed follows after the
    // rebuild.
    Q_EMIT cleared();
    rebuildStrip();
    Q_EMIT changed();
}

void UploadSources::dropStored(const QStringList &stored)
{
    QStringList &files = model().selectedFiles;
    const QStringList kept = withoutStored(files, stored);
    // If withoutStored removes nothing, the list, the strip and the changed signal are all left
    // alone.
    if (kept == files) return;
    files = kept;
    rebuildStrip();
    Q_EMIT changed();
}

void UploadSources::_removeFile(int index)
{
    QStringList &files = model().selectedFiles;
    // An index outside the list is ignored. No signal is emitted for it.
    if (index < 0 || index >= files.size()) return;
    files.removeAt(index);
    // removed carries the index the entry had before removal; the rebuild that follows gives the
    // later tiles new indices.
    Q_EMIT removed(index);
    rebuildStrip();
    Q_EMIT changed();
}

QCoro::Task<void> UploadSources::_claimShared()
{
    QPointer<UploadSources> self(this);
    const QStringList files = co_await SharedInbox::claimLatest();
    // An empty claim adds nothing. Shared files skip paths already in the list.
    if (!self || files.isEmpty()) co_return;
    appendFiles(files, true);
}
