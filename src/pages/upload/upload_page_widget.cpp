#include "pages/upload/upload_page_widget.h"

#include "pages/upload/upload_images.h"
#include "pages/upload/upload_logic.h"
#include "pages/upload/upload_sheets.h"
#include "plugins/dcmtk_bridge/dcmtk_bridge.h"
#include "services/clock.h"
#include "services/orvanta_annotations.h"
#include "services/pacs_server_manager.h"
#include "services/shared_inbox.h"
#include "services/standard_folders.h"
#include "shell/drag_scroll.h"
#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/bottom_sheet.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"
#include "shell/file_picker.h"
#include "shell/icons.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"
#include "shell/page_skeleton.h"
#include "shell/plain_text.h"
#include "shell/toggle_switch.h"
#include "shell/transient_message.h"

#include <QCalendarWidget>
#include <QCoro/QCoroFuture>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

int UploadPageWidget::openCount = 0;

using namespace UploadLogic;

namespace {
const QColor red = AppColours::alertRed;
const QColor orange = QColor::fromRgba(0xFFFF9800);
constexpr int tileSize = 100;

// The work files of one attempt go on every way out of it.
struct WorkFiles {
    QStringList paths;
    ~WorkFiles()
    {
        for (const QString &path : std::as_const(paths)) QFile::remove(path);
    }
};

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

bool hasExtensionIn(const QString &path, const QStringList &extensions)
{
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A card that answers a click anywhere on it.
class ClickCard : public QFrame {
public:
    using QFrame::QFrame;
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QFrame::mouseReleaseEvent(event);
        if (onClick && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick();
    }
};

// One chosen file in the strip: the picture's reduced copy, a video square
// or a broken-picture square, with a round close button.
class FileTile : public QWidget {
public:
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
        close->move(width() - close->width() - 4, 4);
    }
    enum class Kind { Video, Picture, Broken, Loading };
    Kind kind() const { return m_video ? Kind::Video : m_image.isNull() ? (m_broken ? Kind::Broken : Kind::Loading) : Kind::Picture; }
    void setImage(const QImage &image)
    {
        m_image = image;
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
        if (k == Kind::Loading) return;
        const QPixmap icon = k == Kind::Video ? Icons::pixmap(Icon::Videocam, Qt::white, 36)
                                              : Icons::pixmap(Icon::BrokenImage, QColor(0x75, 0x75, 0x75), 36);
        p.drawPixmap((width() - 36) / 2, (height() - 36) / 2, icon);
    }

private:
    bool m_video;
    bool m_broken = false;
    QImage m_image;
};
}  // namespace


UploadPageWidget::UploadPageWidget(const RouteParameters &params, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("uploadPage"));
    serverId = params.textParam(QStringLiteral("serverId"));
    patientId = params.textParam(QStringLiteral("patientId"));
    patientName = params.textParam(QStringLiteral("patientName"));
    studyInstanceUID = params.textParam(QStringLiteral("studyInstanceUID"));
    studyDescription = params.textParam(QStringLiteral("studyDescription"));
    seriesInstanceUID = params.textParam(QStringLiteral("seriesInstanceUID"));
    seriesDescription = params.textParam(QStringLiteral("seriesDescription"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_state = new UploadPageWidgetState(this);
    layout->addWidget(m_state);
}

UploadPageWidget::~UploadPageWidget() = default;


UploadPageWidgetState::UploadPageWidgetState(UploadPageWidget *widget) : QWidget(widget), m_widget(widget)
{
    UploadPageWidget::openCount += 1;
    setObjectName(QStringLiteral("uploadPageState"));
    setAcceptDrops(true);
    _bridge = &DcmtkBridge::instance();
    _imagePicker = FilePicker::instance();
    _model = createModel(this, [] { return std::make_unique<UploadPageModel>(); });
    build();

    // A given server id that names nothing, the empty one included, means no server.
    PacsServerManager &servers = PacsServerManager::instance();
    _server = widget->serverId ? servers.getById(*widget->serverId) : servers.activeServer();

    _inboxSubscription =
        connect(SharedInbox::batches(), &SharedInboxEvents::received, this, [this] { _claimShared(); });
    _claimShared();

    const auto given = [](const std::optional<QString> &v) { return v && !v->isEmpty(); };
    m_writingFields = true;
    if (given(widget->patientId)) {
        _selectedPatientId = *widget->patientId;
        _model->patientIdController->setText(*widget->patientId);
    }
    if (given(widget->patientName)) _model->patientNameController->setText(*widget->patientName);
    if (given(widget->studyDescription)) _model->studyDescController->setText(*widget->studyDescription);
    if (given(widget->seriesDescription)) _model->seriesDescController->setText(*widget->seriesDescription);
    if (given(widget->studyInstanceUID)) _selectedStudyUid = *widget->studyInstanceUID;
    m_writingFields = false;

    m_skeleton = new PageSkeleton(this, [this] { restyle(); }, [this] { refresh(); });
    m_skeleton->themeChanged();
    if (_server) _loadPatients();
}

UploadPageWidgetState::~UploadPageWidgetState()
{
    UploadPageWidget::openCount -= 1;
    if (_inboxSubscription) disconnect(_inboxSubscription);
    _model->dispose();
}

bool UploadPageWidgetState::_isVideoFile(const QString &path)
{
    return isVideoFile(path);
}

// ---- the screen ----

QWidget *UploadPageWidgetState::makeField(QLineEdit *field, const QString &label, const QString &hint, int icon,
                                          QWidget *trailing)
{
    auto *block = new QWidget(this);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel *caption = plainLabel(label, block);
    m_fieldLabels << caption;
    column->addWidget(caption);

    auto *box = new QFrame(block);
    box->setObjectName(QStringLiteral("fieldBox"));
    AppStyle::setLook(box, "uploadFieldBox");
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(10, 2, 6, 2);
    row->setSpacing(8);
    auto *iconLabel = new QLabel(box);
    iconLabel->setProperty("iconId", icon);
    iconLabel->setFixedSize(20, 20);
    m_fieldIcons << iconLabel;
    row->addWidget(iconLabel);
    field->setParent(box);
    field->setFrame(false);
    field->setPlaceholderText(hint);
    field->setAccessibleName(label);
    field->setMinimumHeight(38);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    row->addWidget(field, 1);
    if (trailing) {
        trailing->setParent(box);
        row->addWidget(trailing);
    }
    column->addWidget(box);
    return block;
}

namespace {
// A small turning arc: the spinner of the search buttons and the Upload button.
class Spinner : public QWidget {
public:
    Spinner(QWidget *parent, int size) : QWidget(parent)
    {
        setObjectName(QStringLiteral("spinner"));
        setFixedSize(size, size);
        m_timer.setInterval(60);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }
    QColor colour = QColor(0x21, 0x96, 0xF3);

protected:
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(colour, 2.0, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QToolButton *searchButton(const QString &tooltip, const QString &name)
{
    auto *button = new QToolButton;
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
}  // namespace

void UploadPageWidgetState::build()
{
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_bar = makeAppBar(this, QStringLiteral("Upload Media"), true);
    m_bar.row->setContentsMargins(8, 0, 8, 0);
    m_clearAll = new QToolButton(m_bar.frame);
    m_clearAll->setObjectName(QStringLiteral("clearAll"));
    m_clearAll->setToolTip(QStringLiteral("Clear all"));
    m_clearAll->setAutoRaise(true);
    m_clearAll->setIconSize(QSize(22, 22));
    connect(m_clearAll, &QToolButton::clicked, this, [this] { _clearAll(); });
    m_bar.row->addWidget(m_clearAll);
    layout->addWidget(m_bar.frame);

    auto *scroll = new QScrollArea(this);
    enableDragScrolling(scroll);
    scroll->setObjectName(QStringLiteral("uploadScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *outer = new QHBoxLayout(content);
    outer->setContentsMargins(16, 16, 16, 24);
    auto *columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(760);
    auto *column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    outer->addStretch(1);
    outer->addWidget(columnWidget, 100);
    outer->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    // The three sources.
    auto *sources = new QHBoxLayout;
    sources->setSpacing(12);
    const struct {
        const char *label;
        Icon icon;
        QCoro::Task<void> (UploadPageWidgetState::*action)();
    } cards[] = {{"Photos", Icon::PhotoLibrary, &UploadPageWidgetState::_pickFromGallery},
                 {"Video", Icon::Videocam, &UploadPageWidgetState::_pickVideoFromGallery},
                 {"Files", Icon::FolderOpen, &UploadPageWidgetState::_pickFromFiles}};
    for (const auto &c : cards) {
        auto *card = new ClickCard(columnWidget);
        card->setObjectName(QStringLiteral("pickerCard"));
        AppStyle::setLook(card, "uploadCard");
        card->setProperty("label", QString::fromLatin1(c.label));
        card->setProperty("iconId", int(c.icon));
        card->setCursor(Qt::PointingHandCursor);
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
        const auto action = c.action;
        card->onClick = [this, action] { (this->*action)(); };
        m_pickerCards << card;
        sources->addWidget(card, 1);
    }
    column->addLayout(sources);

    // No file yet: the big card.
    auto *empty = new ClickCard(columnWidget);
    empty->setObjectName(QStringLiteral("emptyCard"));
    AppStyle::setLook(empty, "uploadCard");
    empty->setCursor(Qt::PointingHandCursor);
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
    empty->onClick = [this] { _pickFromGallery(); };
    m_emptyCard = empty;
    column->addWidget(empty);

    // Files chosen: the count, "Add more" and the strip.
    m_filesBlock = new QWidget(columnWidget);
    auto *fb = new QVBoxLayout(m_filesBlock);
    fb->setContentsMargins(0, 0, 0, 0);
    fb->setSpacing(8);
    auto *countRow = new QHBoxLayout;
    m_filesCount = plainLabel(QString(), m_filesBlock);
    m_filesCount->setObjectName(QStringLiteral("filesCount"));
    countRow->addWidget(m_filesCount, 1);
    auto *addMore = new QPushButton(QStringLiteral("Add more"), m_filesBlock);
    addMore->setObjectName(QStringLiteral("addMore"));
    addMore->setFlat(true);
    addMore->setCursor(Qt::PointingHandCursor);
    connect(addMore, &QPushButton::clicked, this, [this] { _pickFromGallery(); });
    countRow->addWidget(addMore);
    fb->addLayout(countRow);
    m_stripScroll = new QScrollArea(m_filesBlock);
    m_stripScroll->setObjectName(QStringLiteral("fileStrip"));
    m_stripScroll->setFrameShape(QFrame::NoFrame);
    m_stripScroll->setWidgetResizable(true);
    m_stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stripScroll->setFixedHeight(tileSize + 14);
    auto *stripContent = new QWidget(m_stripScroll);
    m_strip = new QHBoxLayout(stripContent);
    m_strip->setContentsMargins(0, 0, 0, 0);
    m_strip->setSpacing(8);
    m_strip->addStretch(1);
    m_stripScroll->setWidget(stripContent);
    fb->addWidget(m_stripScroll);
    column->addWidget(m_filesBlock);

    // The form.
    UploadPageModel &m = *_model;
    column->addWidget(makeField(m.imageNameController, QStringLiteral("Image Name"),
                                QStringLiteral("e.g. Chest X-Ray, Skin Photo"), int(Icon::Label), nullptr));

    auto *patientTrail = new QWidget;
    auto *pt = new QHBoxLayout(patientTrail);
    pt->setContentsMargins(0, 0, 0, 0);
    m_patientSearch = searchButton(QStringLiteral("Select from PACS"), QStringLiteral("patientSearch"));
    connect(m_patientSearch, &QToolButton::clicked, this, [this] { _showPatientPicker(); });
    pt->addWidget(m_patientSearch);
    m_patientSpinner = new Spinner(patientTrail, 20);
    m_patientSpinner->setObjectName(QStringLiteral("patientSpinner"));
    pt->addWidget(m_patientSpinner);
    column->addWidget(makeField(m.patientIdController, QStringLiteral("Patient ID *"), QString(), int(Icon::Badge),
                                patientTrail));
    connect(m.patientIdController, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Only the user's edits forget the selection; the page's own writes keep it.
        if (m_writingFields) return;
        if (_selectedPatientId && text == *_selectedPatientId) return;
        _selectedPatientId.reset();
        _selectedStudyUid.reset();
        _studies.clear();
        ++m_studiesGeneration;
        _loadingStudies = false;
        refresh();
    });

    column->addWidget(makeField(m.patientNameController, QStringLiteral("Patient Name"), QStringLiteral("e.g. Doe^John"),
                                int(Icon::Person), nullptr));

    m_birthClear = searchButton(QStringLiteral("Clear"), QStringLiteral("birthDateClear"));
    connect(m_birthClear, &QToolButton::clicked, this, [this] {
        _model->patientBirthDateController->clear();
        refresh();
    });
    m.patientBirthDateController->setReadOnly(true);
    m.patientBirthDateController->setCursor(Qt::PointingHandCursor);
    m.patientBirthDateController->installEventFilter(this);
    column->addWidget(makeField(m.patientBirthDateController, QStringLiteral("Date of Birth"),
                                QStringLiteral("Tap to select"), int(Icon::Calendar), m_birthClear));

    auto *studyTrail = new QWidget;
    auto *st = new QHBoxLayout(studyTrail);
    st->setContentsMargins(0, 0, 0, 0);
    m_studySearch = searchButton(QStringLiteral("Select existing study"), QStringLiteral("studySearch"));
    connect(m_studySearch, &QToolButton::clicked, this, [this] { _showStudyPicker(); });
    st->addWidget(m_studySearch);
    m_studySpinner = new Spinner(studyTrail, 20);
    m_studySpinner->setObjectName(QStringLiteral("studySpinner"));
    st->addWidget(m_studySpinner);
    column->addWidget(makeField(m.studyDescController, QStringLiteral("Study Description"), QString(),
                                int(Icon::Folder), studyTrail));
    column->addWidget(makeField(m.seriesDescController, QStringLiteral("Series Description"), QString(),
                                int(Icon::Layers), nullptr));

    // The multi-frame switch.
    m_multiframeRow = new QWidget(columnWidget);
    m_multiframeRow->setObjectName(QStringLiteral("multiframeRow"));
    auto *mr = new QHBoxLayout(m_multiframeRow);
    mr->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_multiframeTitle = plainLabel(QStringLiteral("Upload as multi-frame"), m_multiframeRow);
    texts->addWidget(m_multiframeTitle);
    m_multiframeSubtitle = plainLabel(QString(), m_multiframeRow);
    m_multiframeSubtitle->setObjectName(QStringLiteral("multiframeSubtitle"));
    texts->addWidget(m_multiframeSubtitle);
    mr->addLayout(texts, 1);
    m_multiframeSwitch = new ToggleSwitch(m_multiframeRow);
    m_multiframeSwitch->setObjectName(QStringLiteral("multiframeSwitch"));
    connect(m_multiframeSwitch, &ToggleSwitch::changeRequested, this, [this](bool wanted) {
        _model->asMultiframe = wanted;
        refresh();
    });
    mr->addWidget(m_multiframeSwitch);
    column->addWidget(m_multiframeRow);

    // The Upload button and the progress bar.
    m_uploadButton = new QPushButton(columnWidget);
    m_uploadButton->setObjectName(QStringLiteral("uploadButton"));
    AppStyle::setLook(m_uploadButton, "uploadButton");
    m_uploadButton->setFixedHeight(48);
    m_uploadButton->setCursor(Qt::PointingHandCursor);
    auto *ub = new QHBoxLayout(m_uploadButton);
    ub->setContentsMargins(12, 0, 12, 0);
    ub->setSpacing(8);
    ub->addStretch(1);
    m_uploadIcon = new QLabel(m_uploadButton);
    m_uploadIcon->setPixmap(Icons::pixmap(Icon::Upload, Qt::white, 20));
    m_uploadIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    ub->addWidget(m_uploadIcon);
    auto *spinner = new Spinner(m_uploadButton, 18);
    spinner->colour = Qt::white;
    spinner->setObjectName(QStringLiteral("uploadSpinner"));
    spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_uploadSpinner = spinner;
    ub->addWidget(m_uploadSpinner);
    m_uploadText = plainLabel(QString(), m_uploadButton);
    m_uploadText->setObjectName(QStringLiteral("uploadButtonText"));
    m_uploadText->setAttribute(Qt::WA_TransparentForMouseEvents);
    ub->addWidget(m_uploadText);
    ub->addStretch(1);
    connect(m_uploadButton, &QPushButton::clicked, this, [this] { _upload(); });
    column->addSpacing(4);
    column->addWidget(m_uploadButton);

    m_progress = new QProgressBar(columnWidget);
    m_progress->setObjectName(QStringLiteral("uploadProgress"));
    AppStyle::setLook(m_progress, "uploadProgress");
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    column->addWidget(m_progress);
    column->addStretch(1);
}

void UploadPageWidgetState::restyle()
{
    const AppTheme theme = AppTheme::of(this);
    styleAppBar(this, m_bar, theme);
    m_clearAll->setIcon(Icons::icon(Icon::Close, Qt::white, 22));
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
    for (QLabel *label : std::as_const(m_fieldLabels))
        applyTextStyle(label, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    if (auto *addMore = findChild<QPushButton *>(QStringLiteral("addMore"))) {
        applyTextStyle(addMore, TextStyleHelper::override(theme.titleSmall(), theme.primary()));
        QPalette p = addMore->palette();
        p.setColor(QPalette::ButtonText, theme.primary());
        addMore->setPalette(p);
    }
    for (QLabel *icon : std::as_const(m_fieldIcons))
        icon->setPixmap(Icons::pixmap(Icon(icon->property("iconId").toInt()), theme.secondaryText(), 20));
    m_patientSearch->setIcon(Icons::icon(Icon::Search, theme.primary(), 20));
    m_studySearch->setIcon(Icons::icon(Icon::Search, theme.primary(), 20));
    m_birthClear->setIcon(Icons::icon(Icon::Close, theme.secondaryText(), 18));
    static_cast<Spinner *>(m_patientSpinner)->colour = theme.primary();
    static_cast<Spinner *>(m_studySpinner)->colour = theme.primary();
    applyTextStyle(m_multiframeTitle, theme.bodyMedium());
    applyTextStyle(m_multiframeSubtitle, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    m_multiframeSwitch->setOnColour(theme.primary());
    applyTextStyle(m_uploadText, TextStyleHelper::override(theme.titleSmall(), QColor(Qt::white)));
}

void UploadPageWidgetState::refresh()
{
    const UploadPageModel &m = *_model;
    const int n = int(m.selectedFiles.size());
    m_clearAll->setVisible(n > 0);
    m_emptyCard->setVisible(n == 0);
    m_filesBlock->setVisible(n > 0);
    m_filesCount->setText(QStringLiteral("%1 file(s) selected").arg(n));

    m_patientSearch->parentWidget()->setVisible(_server.has_value());
    m_patientSearch->setVisible(!_loadingPatients);
    m_patientSpinner->setVisible(_loadingPatients);
    m_studySearch->parentWidget()->setVisible(!_studies.isEmpty());
    m_studySearch->setVisible(!_loadingStudies);
    m_studySpinner->setVisible(_loadingStudies);
    m_birthClear->setVisible(!m.patientBirthDateController->text().isEmpty());

    m_multiframeRow->setVisible(multiframeOffered(m.selectedFiles));
    m_multiframeSubtitle->setText(QStringLiteral("Combine %1 images into a single DICOM instance").arg(n));
    m_multiframeSwitch->setValue(m.asMultiframe);

    m_uploadButton->setEnabled(!m.isUploading);
    m_uploadIcon->setVisible(!m.isUploading);
    m_uploadSpinner->setVisible(m.isUploading);
    m_uploadText->setText(m.isUploading ? uploadingText(m.uploadIndex, n) : uploadButtonText(n));
    m_progress->setVisible(m.isUploading && n > 0);
    m_progress->setValue(int(progressOf(m.uploadIndex, n) * 1000));
}

// ---- the files ----

void UploadPageWidgetState::rebuildStrip()
{
    while (m_strip->count() > 1) {
        QLayoutItem *item = m_strip->takeAt(0);
        delete item->widget();
        delete item;
    }
    const QStringList &files = _model->selectedFiles;
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files[i];
        auto *tile = new FileTile(m_strip->parentWidget(), isVideoFile(path));
        tile->setProperty("path", path);
        tile->setToolTip(QFileInfo(path).fileName());
        // Queued: the removal rebuilds the strip, button included.
        connect(tile->close, &QToolButton::clicked, this, [this, i] { _removeFile(i); }, Qt::QueuedConnection);
        if (!isVideoFile(path)) {
            if (m_thumbnails.contains(path))
                tile->setImage(m_thumbnails.value(path));
            else
                _loadThumbnail(path);
        }
        m_strip->insertWidget(i, tile);
    }
}

QCoro::Task<void> UploadPageWidgetState::_loadThumbnail(QString path)
{
    if (m_thumbnailsLoading.contains(path)) co_return;
    m_thumbnailsLoading.insert(path);
    QPointer<UploadPageWidgetState> self(this);
    // Twice the tile's size keeps it sharp on high-density screens.
    // Named locals: GCC 12 mishandles temporaries built inside a co_await expression.
    QFuture<QImage> reading = QtConcurrent::run([path] { return UploadImages::thumbnail(path, 2 * tileSize); });
    const QImage image = co_await reading;
    if (!self) co_return;
    m_thumbnailsLoading.remove(path);
    m_thumbnails.insert(path, image);
    for (QWidget *w : m_stripScroll->widget()->findChildren<QWidget *>(QStringLiteral("fileTile")))
        if (w->property("path").toString() == path) static_cast<FileTile *>(w)->setImage(image);
}

void UploadPageWidgetState::appendFiles(const QStringList &paths, bool skipDuplicates)
{
    const QStringList add = skipDuplicates ? newPaths(_model->selectedFiles, paths) : paths;
    if (add.isEmpty()) return;
    _model->selectedFiles << add;
    rebuildStrip();
    refresh();
}

QCoro::Task<void> UploadPageWidgetState::_pickFromGallery()
{
    QPointer<UploadPageWidgetState> self(this);
    const FilePickRequest request{FilePickRequest::Kind::OpenMany, QStringLiteral("Photos"), photoExtensions(), {}};
    const QStringList picked = co_await _imagePicker->pick(this, request);
    if (!self) co_return;
    appendFiles(picked.mid(0, maxPhotos), false);
}

QCoro::Task<void> UploadPageWidgetState::_pickVideoFromGallery()
{
    QPointer<UploadPageWidgetState> self(this);
    const FilePickRequest request{FilePickRequest::Kind::OpenOne, QStringLiteral("Video"), videoExtensions(), {}};
    const QStringList picked = co_await _imagePicker->pick(this, request);
    if (!self) co_return;
    appendFiles(picked.mid(0, 1), false);
}

QCoro::Task<void> UploadPageWidgetState::_pickFromFiles()
{
    QPointer<UploadPageWidgetState> self(this);
    const FilePickRequest request{FilePickRequest::Kind::OpenMany, QStringLiteral("Files"), fileExtensions(), {}};
    const QStringList picked = co_await _imagePicker->pick(this, request);
    if (!self) co_return;
    appendFiles(picked, true);
}

void UploadPageWidgetState::_addDropped(const QStringList &paths)
{
    QStringList accepted;
    for (const QString &path : paths)
        if (hasExtensionIn(path, fileExtensions())) accepted << path;
    appendFiles(accepted, true);
}

void UploadPageWidgetState::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls()) return;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) {
            event->acceptProposedAction();
            return;
        }
}

void UploadPageWidgetState::dropEvent(QDropEvent *event)
{
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    _addDropped(paths);
    event->acceptProposedAction();
}

void UploadPageWidgetState::_clearAll()
{
    _model->selectedFiles.clear();
    if (m_runPosition >= 0) m_runPosition = -1;
    rebuildStrip();
    refresh();
}

void UploadPageWidgetState::_removeFile(int index)
{
    if (index < 0 || index >= _model->selectedFiles.size()) return;
    _model->selectedFiles.removeAt(index);
    if (m_runPosition >= 0) m_runPosition = positionAfterRemoval(m_runPosition, index);
    rebuildStrip();
    refresh();
}

QCoro::Task<void> UploadPageWidgetState::_claimShared()
{
    QPointer<UploadPageWidgetState> self(this);
    const QStringList files = co_await SharedInbox::claimLatest();
    if (!self || files.isEmpty()) co_return;
    appendFiles(files, true);
}

// ---- patients and studies ----

QCoro::Task<void> UploadPageWidgetState::_loadPatients()
{
    if (!_server) co_return;
    QPointer<UploadPageWidgetState> self(this);
    const int generation = ++m_patientsGeneration;
    const PacsServer server = *_server;
    _loadingPatients = true;
    refresh();
    std::optional<QList<QVariantMap>> rows;
    try {
        const QString noNameFilter;
        auto sending = _bridge->callUnderTls(
            server.tls(), [&] { return _bridge->queryPatients(server.peer(), noNameFilter); },
            [self] { return bool(self); });
        rows = co_await sending;
    } catch (...) {
        rows.reset();
    }
    if (!self || generation != m_patientsGeneration) co_return;
    _loadingPatients = false;
    if (rows) _patients = *rows;
    refresh();
    if (rows && _selectedPatientId && !_selectedPatientId->isEmpty()) _loadStudies(*_selectedPatientId);
}

QCoro::Task<void> UploadPageWidgetState::_loadStudies(QString patientId)
{
    if (!_server) co_return;
    QPointer<UploadPageWidgetState> self(this);
    const int generation = ++m_studiesGeneration;
    const PacsServer server = *_server;
    _loadingStudies = true;
    refresh();
    std::optional<QList<QVariantMap>> rows;
    try {
        auto sending = _bridge->callUnderTls(
            server.tls(), [&] { return _bridge->queryStudiesForPatient(server.peer(), patientId); },
            [self] { return bool(self); });
        rows = co_await sending;
    } catch (...) {
        rows.reset();
    }
    if (!self || generation != m_studiesGeneration) co_return;
    _loadingStudies = false;
    // An answer for a patient no longer selected would file pictures under the wrong study.
    if (rows && _selectedPatientId == patientId) _studies = *rows;
    refresh();
}

QCoro::Task<void> UploadPageWidgetState::_showPatientPicker()
{
    if (_patients.isEmpty() && !_loadingPatients) {
        _loadPatients();
        co_return;
    }
    QPointer<UploadPageWidgetState> self(this);
    PickerSheet sheet;
    sheet.title = QStringLiteral("Select Patient");
    sheet.loading = _loadingPatients;
    sheet.emptyText = QStringLiteral("No patients found");
    sheet.avatar = PickerSheet::Avatar::Person;
    for (const QVariantMap &row : std::as_const(_patients))
        sheet.rows << PickerRow{patientTitle(row), patientSubtitle(row),
                                _selectedPatientId && textOf(row, QStringLiteral("patientId")) == *_selectedPatientId,
                                row};
    const QVariant result = co_await showPickerSheet(this, sheet);
    if (!self) co_return;
    if (result.typeId() == QMetaType::QVariantMap) _selectPatient(result.toMap());
}

void UploadPageWidgetState::_selectPatient(const QVariantMap &row)
{
    const QString id = textOf(row, QStringLiteral("patientId"));
    const QString name = textOf(row, QStringLiteral("patientName"));
    const QString birth = textOf(row, QStringLiteral("patientBirthDate"));
    _selectedPatientId = id;
    m_writingFields = true;
    _model->patientIdController->setText(id);
    _model->patientNameController->setText(name);
    _model->patientBirthDateController->setText(birth);
    m_writingFields = false;
    _studies.clear();
    _selectedStudyUid.reset();
    ++m_studiesGeneration;
    _loadingStudies = false;
    refresh();
    if (!id.isEmpty()) _loadStudies(id);
}

QCoro::Task<void> UploadPageWidgetState::_showStudyPicker()
{
    QPointer<UploadPageWidgetState> self(this);
    PickerSheet sheet;
    sheet.title = QStringLiteral("Select Study");
    sheet.withNewStudy = true;
    sheet.loading = _loadingStudies;
    sheet.emptyText = QStringLiteral("No studies found for this patient");
    sheet.avatar = PickerSheet::Avatar::Folder;
    for (const QVariantMap &row : std::as_const(_studies))
        sheet.rows << PickerRow{studyTitle(row), studySubtitle(row),
                                _selectedStudyUid &&
                                    textOf(row, QStringLiteral("studyInstanceUID")) == *_selectedStudyUid,
                                row};
    const QVariant result = co_await showPickerSheet(this, sheet);
    if (!self) co_return;
    if (result.typeId() == QMetaType::QVariantMap) {
        _selectStudy(result.toMap());
    } else if (result.toString() == QLatin1String(PickerSheet::newStudy)) {
        _selectedStudyUid.reset();
        _model->studyDescController->clear();
        refresh();
    }
}

void UploadPageWidgetState::_selectStudy(const QVariantMap &row)
{
    _selectedStudyUid = textOf(row, QStringLiteral("studyInstanceUID"));
    _model->studyDescController->setText(textOf(row, QStringLiteral("studyDescription")));
    refresh();
}

bool UploadPageWidgetState::eventFilter(QObject *watched, QEvent *event)
{
    // The type first: the field's own destruction sends events here, and
    // comparing with the guarded field then casts a half-destroyed object.
    if (event->type() == QEvent::MouseButtonRelease && watched == _model->patientBirthDateController &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        _pickBirthDate();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> UploadPageWidgetState::_pickBirthDate()
{
    QPointer<UploadPageWidgetState> self(this);
    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("birthDateDialog"));
    dialog->setWindowTitle(QStringLiteral("Date of Birth"));
    auto *layout = new QVBoxLayout(dialog);
    auto *calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("birthDateCalendar"));
    calendar->setDateRange(QDate(1900, 1, 1), QDate::currentDate());
    calendar->setSelectedDate(QDate(1990, 1, 1));
    layout->addWidget(calendar);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    const int result = co_await showDialog(dialog.data());
    if (!dialog) co_return;
    const QDate chosen = calendar->selectedDate();
    dialog->deleteLater();
    if (!self || result != QDialog::Accepted) co_return;
    _model->patientBirthDateController->setText(dicomDate(chosen));
    refresh();
}

// ---- the run ----

QCoro::Task<std::optional<bool>> UploadPageWidgetState::_confirmDemoServer()
{
    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("demoServerDialog"));
    dialog->setWindowTitle(QStringLiteral("Demo Server"));
    dialog->setMinimumWidth(360);
    const AppTheme theme = AppTheme::of(this);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *titleRow = new QHBoxLayout;
    auto *icon = new QLabel(dialog);
    icon->setPixmap(Icons::pixmap(Icon::Warning, orange, 26));
    titleRow->addWidget(icon);
    QLabel *title = plainLabel(QStringLiteral("Demo Server"), dialog);
    applyTextStyle(title, theme.titleLarge());
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);
    QLabel *body = plainLabel(QStringLiteral("This server is for testing purposes only.\n\nDo not upload any private "
                                             "data such as real patient names, dates of birth, or other protected "
                                             "health information."),
                              dialog);
    body->setWordWrap(true);
    applyTextStyle(body, theme.bodyMedium());
    layout->addWidget(body);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *go = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    go->setObjectName(QStringLiteral("confirmButton"));
    QDialog *raw = dialog.data();
    connect(cancel, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithFalse(raw); });
    connect(go, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });
    layout->addWidget(buttons);
    const int result = co_await showDialog(raw);
    if (dialog) dialog->deleteLater();
    co_return DialogActions::answerOf(result);
}

QCoro::Task<void> UploadPageWidgetState::_showSummary(QString title, QStringList lines)
{
    QPointer<QDialog> dialog(new QDialog(this));
    dialog->setObjectName(QStringLiteral("uploadSummaryDialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(360);
    const AppTheme theme = AppTheme::of(this);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    QLabel *heading = plainLabel(title, dialog);
    heading->setObjectName(QStringLiteral("summaryTitle"));
    applyTextStyle(heading, theme.titleLarge());
    layout->addWidget(heading);
    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(int(qMin<qsizetype>(lines.size(), 5)) * 44);
    scroll->setMaximumHeight(360);
    dialog->resize(440, dialog->sizeHint().height());
    auto *list = new QWidget(scroll);
    auto *lv = new QVBoxLayout(list);
    lv->setContentsMargins(0, 0, 0, 0);
    for (const QString &line : std::as_const(lines)) {
        QLabel *label = plainLabel(QStringLiteral("\u2022 ") + line, list);
        label->setObjectName(QStringLiteral("summaryLine"));
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPointSize(13);
        label->setFont(font);
        lv->addWidget(label);
    }
    lv->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    connect(ok, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    layout->addWidget(buttons);
    co_await showDialog(dialog.data());
    if (dialog) dialog->deleteLater();
}

QCoro::Task<void> UploadPageWidgetState::_upload()
{
    UploadPageModel &m = *_model;
    if (m.isUploading) co_return;
    if (m.selectedFiles.isEmpty()) {
        showMessage(this, QStringLiteral("Select at least one file"));
        co_return;
    }
    if (m.patientIdController->text().trimmed().isEmpty()) {
        showMessage(this, QStringLiteral("Patient ID is required"));
        co_return;
    }
    QPointer<UploadPageWidgetState> self(this);
    m.isUploading = true;
    m.uploadIndex = 0;
    refresh();

    if (_server && _server->isDemoServer()) {
        const std::optional<bool> go = co_await _confirmDemoServer();
        if (!self) co_return;
        if (go != true) {
            _model->isUploading = false;
            refresh();
            co_return;
        }
        // "Clear all" stays active behind the question.
        if (m.selectedFiles.isEmpty()) {
            m.isUploading = false;
            refresh();
            showMessage(this, QStringLiteral("Select at least one file"));
            co_return;
        }
    }

    Form form;
    form.patientId = m.patientIdController->text();
    form.patientName = m.patientNameController->text();
    form.birthDate = m.patientBirthDateController->text();
    form.studyDescription = m.studyDescController->text();
    form.seriesDescription = m.seriesDescController->text();
    form.imageName = m.imageNameController->text();
    form.selectedStudyUid = _selectedStudyUid;
    form.routePatientId = m_widget->patientId;
    form.routeStudyUid = m_widget->studyInstanceUID;
    form.routeSeriesUid = m_widget->seriesInstanceUID;
    const RunValues values = runValuesFor(form);

    if (!_server) {
        showMessage(this, QStringLiteral("No PACS server configured"));
        m.isUploading = false;
        refresh();
        co_return;
    }
    if (roadFor(m.asMultiframe, m.selectedFiles) == Road::Multiframe)
        co_await _runMultiframe(*_server, values);
    else
        co_await _runPerFile(*_server, values);
}

QCoro::Task<void> UploadPageWidgetState::_runMultiframe(PacsServer server, RunValues values)
{
    QPointer<UploadPageWidgetState> self(this);
    WorkFiles work;
    const QString folder = StandardFolders::temporary();
    const qint64 ms = Clock::instance().millisecondsSinceEpoch();
    std::optional<QSize> size;
    try {
        for (m_runPosition = 0; m_runPosition < _model->selectedFiles.size(); ++m_runPosition) {
            const int i = m_runPosition;
            _model->uploadIndex = i;
            refresh();
            const QString path = _model->selectedFiles.at(i);
            // Named by the frame's place in the object: a removal during the run
            // moves the list position back, never the frame count.
            const int frameIndex = int(work.paths.size());
            QFuture<UploadImages::Frame> writing = QtConcurrent::run([path, frameIndex, size, folder, ms] {
                return UploadImages::writeFrame(path, frameIndex, size, folder, ms);
            });
            const UploadImages::Frame frame = co_await writing;
            if (!frame.path.isEmpty()) work.paths << frame.path;
            if (!self) co_return;
            if (frame.undecodable)
                throw std::runtime_error(QStringLiteral("Exception: Cannot decode image %1").arg(i + 1).toStdString());
            if (!frame.error.isEmpty()) throw std::runtime_error(frame.error.toStdString());
            if (!size) size = frame.size;
        }
        m_runPosition = -1;
        auto sending = _bridge->callUnderTls(
            server.tls(),
            [&] {
                return _bridge->uploadMultiframe(server.peer(), values.imageName, work.paths, values.birthDate,
                                                 values.patientId, values.patientName, values.seriesDescription,
                                                 values.targetSeriesUid, values.studyDescription,
                                                 values.targetStudyUid);
            },
            [&, self] { return self && !_model->selectedFiles.isEmpty(); });
        const std::optional<QVariantMap> sent = co_await sending;
        if (!self) co_return;
        // Cleared before the object went out: its frames are of files no longer chosen.
        if (!sent) {
            _model->isUploading = false;
            refresh();
            co_return;
        }
        const QVariantMap result = *sent;
        _model->uploadIndex = int(_model->selectedFiles.size());
        _model->isUploading = false;
        refresh();
        if (uploadSucceeded(result)) {
            showMessage(this, QStringLiteral("Multi-frame upload successful (%1 frames)").arg(work.paths.size()),
                        MessageColour::Green);
            safePop(this);
        } else {
            showMessage(this, QStringLiteral("Multi-frame upload failed: ") + errorOf(result), MessageColour::Red);
        }
    } catch (const std::exception &e) {
        const QString text = errorText(e);
        if (!self) co_return;
        m_runPosition = -1;
        _model->isUploading = false;
        refresh();
        showMessage(this, QStringLiteral("Multi-frame upload error: ") + text, MessageColour::Red);
    }
}

namespace {
// The marks the sibling app left with a stored picture, under its new UID.
QCoro::Task<int> importDrawnMarks(QString path, QVariantMap result)
{
    const std::optional<QString> sop = nonEmptyText(result, QStringLiteral("sopInstanceUID"));
    if (!sop || isVideoFile(path)) co_return 0;
    const std::optional<QString> study = nonEmptyText(result, QStringLiteral("studyInstanceUID"));
    try {
        co_return co_await OrvantaAnnotations::importFor(path, *sop, study);
    } catch (...) {
        co_return 0;
    }
}
}  // namespace

QCoro::Task<void> UploadPageWidgetState::_runPerFile(PacsServer server, RunValues values)
{
    QPointer<UploadPageWidgetState> self(this);
    const QString folder = StandardFolders::temporary();
    int succeeded = 0, failed = 0, marksKept = 0;
    QStringList errors;
    QString targetStudy = values.targetStudyUid;
    QString targetSeries = values.targetSeriesUid;
    for (m_runPosition = 0; m_runPosition < _model->selectedFiles.size(); ++m_runPosition) {
        const int n = m_runPosition + 1;
        const QString path = _model->selectedFiles.at(m_runPosition);
        if (!QFileInfo::exists(path)) {
            errors << QStringLiteral("File %1: not found").arg(n);
            ++failed;
            _model->uploadIndex = m_runPosition + 1;
            refresh();
            continue;
        }
        std::optional<QVariantMap> stored;
        try {
            QVariantMap result;
            if (isVideoFile(path)) {
                auto sending = _bridge->callUnderTls(
                    server.tls(),
                    [&] {
                        return _bridge->uploadVideo(server.peer(), values.birthDate, values.patientId,
                                                    values.patientName, values.seriesDescription,
                                                    values.studyDescription, path);
                    },
                    [self] { return bool(self); });
                const std::optional<QVariantMap> sent = co_await sending;
                if (!sent) co_return;  // the page went before it was sent
                result = *sent;
            } else {
                WorkFiles work;
                const qint64 ms = Clock::instance().millisecondsSinceEpoch();
                QFuture<UploadImages::Prepared> preparing =
                    QtConcurrent::run([path, folder, ms] { return UploadImages::ensureJpeg(path, folder, ms); });
                const UploadImages::Prepared jpeg = co_await preparing;
                if (jpeg.workFile) work.paths << jpeg.path;
                if (!self) co_return;
                if (!jpeg.error.isEmpty())
                    throw std::runtime_error((QStringLiteral("Exception: ") + jpeg.error).toStdString());
                auto sending = _bridge->callUnderTls(
                    server.tls(),
                    [&] {
                        return _bridge->uploadImage(server.peer(), jpeg.path, values.birthDate, values.patientId,
                                                    values.patientName, values.seriesDescription,
                                                    values.studyDescription, targetStudy, n, targetSeries);
                    },
                    [self] { return bool(self); });
                const std::optional<QVariantMap> sent = co_await sending;
                if (!sent) co_return;  // the page went before it was sent
                result = *sent;
                // Later pictures join the study and series made for the first.
                if (targetStudy.isEmpty())
                    targetStudy = nonEmptyText(result, QStringLiteral("studyInstanceUID")).value_or(QString());
                if (targetSeries.isEmpty())
                    targetSeries = nonEmptyText(result, QStringLiteral("seriesInstanceUID")).value_or(QString());
            }
            if (uploadSucceeded(result)) {
                stored = result;
            } else {
                ++failed;
                errors << QStringLiteral("File %1: ").arg(n) + errorOf(result);
            }
        } catch (const std::exception &e) {
            ++failed;
            errors << QStringLiteral("File %1: ").arg(n) + errorText(e);
        }
        if (stored) {
            ++succeeded;
            // Runs even when the page has gone: it only fills the local store.
            marksKept += co_await importDrawnMarks(path, *stored);
        }
        if (!self) co_return;
        _model->uploadIndex = qMax(0, m_runPosition + 1);
        refresh();
    }
    m_runPosition = -1;
    _model->isUploading = false;
    refresh();
    if (failed > 0) {
        const QString title = summaryTitle(succeeded, failed);
        co_await _showSummary(title, errors);
        co_return;
    }
    showMessage(this, allUploadedMessage(succeeded, marksKept), MessageColour::Green);
    safePop(this);
}
