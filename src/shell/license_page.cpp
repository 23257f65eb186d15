/*
 * Builds the licence dialog: a header with the rounded application icon, name and version, a
 * splitter with the library list on the left and the chosen licence text on the right, and a Close
 * button. The constructor loads the entries once through shippedLicenses() into m_entries and adds
 * one list item per entry in the same order, so a list row is also an index into m_entries.
 * Selecting a row calls showEntry, which fills the heading and the text view. showLicensePage
 * creates the dialog, awaits showDialog, then schedules the dialog's deletion if it still exists.
 */
#include "shell/license_page.h"

#include "shell/app_theme.h"
#include "shell/dialogs.h"
#include "shell/plain_text.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

// Draws the source scaled into a size×size square clipped to a rounded rectangle, on a transparent
// pixmap at the screen's device pixel ratio. For example, size 64 at ratio 2 gives a 128×128 pixel
// buffer that still lays out as 64×64.
QPixmap roundedPixmap(const QPixmap &source, int size, int radius)
{
    // Falls back to ratio 1 when no QGuiApplication exists yet.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap result(QSize(size, size) * ratio);
    result.setDevicePixelRatio(ratio);
    result.fill(Qt::transparent);
    // A null source still yields a transparent square of the full size, so the header keeps its
    // 64×64 slot.
    if (source.isNull()) return result;
    QPainter p(&result);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    p.setClipPath(clip);
    // The whole source rect is stretched into the square, so a non-square source is distorted
    // rather than cropped.
    p.drawPixmap(QRectF(0, 0, size, size), source, QRectF(source.rect()));
    return result;
}

LicensePage::LicensePage(const QString &applicationName, const QPixmap &applicationIcon,
                         const QString &applicationVersion, QWidget *parent)
    : QDialog(parent), m_entries(shippedLicenses())
{
    setObjectName(QStringLiteral("licensePage"));
    setWindowTitle(QStringLiteral("Licenses"));
    resize(880, 620);
    const AppTheme theme = AppTheme::of(parent);
    setPalette(theme.palette());
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    auto *icon = new QLabel(this);
    icon->setPixmap(roundedPixmap(applicationIcon, 64, 12));
    icon->setFixedSize(64, 64);
    header->addWidget(icon);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    QLabel *name = plainLabel(applicationName, this);
    name->setObjectName(QStringLiteral("applicationName"));
    applyTextStyle(name, theme.headlineSmall());
    names->addWidget(name);
    QLabel *version = plainLabel(applicationVersion, this);
    version->setObjectName(QStringLiteral("applicationVersion"));
    applyTextStyle(version, TextStyleHelper::override(theme.bodyMedium(), theme.secondaryText()));
    // An empty version hides its label instead of leaving a blank line under the name.
    version->setVisible(!applicationVersion.isEmpty());
    names->addWidget(version);
    QLabel *powered = plainLabel(QStringLiteral("Open-source software used by this program"), this);
    applyTextStyle(powered, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    names->addWidget(powered);
    header->addLayout(names, 1);
    layout->addLayout(header);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    m_list = new QListWidget(splitter);
    m_list->setObjectName(QStringLiteral("libraryList"));
    m_list->setMinimumWidth(290);
    m_list->setFont(theme.bodyMedium().font());
    m_list->setSpacing(2);
    for (const LicenseEntry &entry : m_entries) {
        // Each item shows the name and the licence name on two lines; the fixed height of 48
        // leaves room for both.
        auto *item = new QListWidgetItem(entry.name + QStringLiteral("\n") + entry.licenseName, m_list);
        item->setSizeHint(QSize(0, 48));
    }

    auto *detail = new QWidget(splitter);
    auto *detailLayout = new QVBoxLayout(detail);
    detailLayout->setContentsMargins(12, 0, 0, 0);
    detailLayout->setSpacing(8);
    m_heading = plainLabel(QString(), detail);
    applyTextStyle(m_heading, theme.titleMedium());
    detailLayout->addWidget(m_heading);
    m_text = new QPlainTextEdit(detail);
    m_text->setObjectName(QStringLiteral("licenseText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    m_text->setFont(mono);
    detailLayout->addWidget(m_text, 1);
    splitter->addWidget(m_list);
    splitter->addWidget(detail);
    // The list keeps its width when the dialog grows; all extra width goes to the detail pane.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 560});
    layout->addWidget(splitter, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button emits rejected, which closes the dialog through reject().
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Connected before the first row is selected so that setCurrentRow(0) fills the detail pane at
    // once; with no entries the heading and text stay empty.
    connect(m_list, &QListWidget::currentRowChanged, this, &LicensePage::showEntry);
    if (!m_entries.isEmpty()) m_list->setCurrentRow(0);
}

// Returns the text currently in the view, so after a selection it reflects the chosen entry.
QString LicensePage::shownText() const
{
    return m_text->toPlainText();
}

void LicensePage::showEntry(int row)
{
    // currentRowChanged sends -1 when there is no current item; such rows, and any beyond
    // m_entries, are ignored.
    if (row < 0 || row >= m_entries.size()) return;
    const LicenseEntry &entry = m_entries.at(row);
    m_heading->setText(entry.name + QStringLiteral(" — ") + entry.licenseName);
    m_text->setPlainText(entry.text);
    // Keeps the view at the start of the new text rather than wherever the previous cursor was.
    m_text->moveCursor(QTextCursor::Start);
}

// The parameters are taken by value so the coroutine keeps its own copies across the suspension in
// co_await.
QCoro::Task<> showLicensePage(QWidget *context, QString applicationName, QPixmap applicationIcon,
                              QString applicationVersion)
{
    // Owned by the page that opened it, so it goes with that page.
    QPointer<LicensePage> page = new LicensePage(applicationName, applicationIcon, applicationVersion, context);
    // While suspended here, deleting the context also deletes the page as its child, which nulls
    // the QPointer.
    co_await showDialog(page.data());
    // Deletion is deferred so no code still running for the dialog touches a destroyed object.
    if (page) page->deleteLater();
}
