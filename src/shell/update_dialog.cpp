/*
 * Builds the update offer as a frameless dialog that paints a dimmed grab of its window behind a
 * centred card. The card holds a title, both versions, optional release notes and one button per
 * action. Each button stores its address in m_chosenUrl and closes the dialog, giving a result
 * only when that address is non-empty. On show, and whenever the watched window moves or resizes,
 * coverWindow grabs the window again and lays the dialog exactly over it. A press outside the card
 * clears the address and closes without a result.
 */
#include "shell/update_dialog.h"

#include "shell/app_style.h"
#include "shell/app_theme.h"
#include "shell/dialog_actions.h"
#include "shell/icons.h"
#include "shell/plain_text.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The Material palette's blue and grey.
const QColor blue = QColor::fromRgb(0x21, 0x96, 0xF3);
const QColor grey = QColor::fromRgb(0x9E, 0x9E, 0x9E);

QLabel *styledLabel(const QString &text, const TextStyle &style, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    applyTextStyle(label, style);
    return label;
}
}  // namespace

UpdateDialog::UpdateDialog(const AppUpdateInfo &info, QWidget *context)
    : QDialog(context), m_window(context ? context->window() : nullptr)
{
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("Update Available"));
    // Without a frame the dialog lies over its window like a sheet of glass.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    const AppTheme theme = AppTheme::of(context);

    auto *outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("updateCard"));
    // The card takes the theme's palette itself, so its colours come from the theme and not from
    // what the dialog inherits.
    m_card->setPalette(theme.palette());
    AppStyle::followPalette();
    // The card stays between 340 and 480 wide; the outer layout centres it in the dialog, which
    // coverWindow stretches to the window's size.
    m_card->setMinimumWidth(340);
    m_card->setMaximumWidth(480);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 110));
    m_card->setGraphicsEffect(shadow);
    outer->addWidget(m_card);

    auto *layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(0);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    auto *icon = new QLabel(m_card);
    icon->setPixmap(Icons::pixmap(Icon::Update, blue, 28));
    titleRow->addWidget(icon);
    titleRow->addWidget(styledLabel(QStringLiteral("Update Available"), theme.titleLarge(), m_card), 1);
    layout->addLayout(titleRow);
    layout->addSpacing(18);

    layout->addWidget(styledLabel(QStringLiteral("A new version is available."), theme.bodyMedium(), m_card));
    layout->addSpacing(16);
    layout->addWidget(_versionRow(QStringLiteral("Current version:"), info.runningVersion, m_card));
    layout->addSpacing(8);
    layout->addWidget(_versionRow(QStringLiteral("Latest version:"), info.version, m_card));
    // The heading and the notes appear only when there are notes; otherwise the versions lead
    // straight to the actions.
    if (!info.releaseNotes.isEmpty()) {
        layout->addSpacing(16);
        TextStyle bold = theme.bodyMedium();
        bold.weight = 700;
        layout->addWidget(styledLabel(QStringLiteral("What's new:"), bold, m_card));
        layout->addSpacing(8);
        // Grey body text at 13 pixels, smaller than the rest of the card.
        TextStyle small = TextStyleHelper::override(theme.bodyMedium(), grey);
        small.pixelSize = 13;
        // Text from the network: plain, wrapped.
        QLabel *notes = styledLabel(info.releaseNotes, small, m_card);
        notes->setObjectName(QStringLiteral("releaseNotes"));
        notes->setWordWrap(true);
        layout->addWidget(notes);
    }
    layout->addSpacing(22);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    // "Later" carries an empty address, so its click closes without a result.
    addAction(actions, QStringLiteral("Later"), QStringLiteral("laterButton"), QString(), false);
    if (!info.debUrl.isEmpty()) addAction(actions, QStringLiteral(".deb"), QStringLiteral("debButton"), info.debUrl, false);
    if (!info.rpmUrl.isEmpty()) addAction(actions, QStringLiteral(".rpm"), QStringLiteral("rpmButton"), info.rpmUrl, false);
    // When a .deb or .rpm button is present, the main button is labelled AppImage to tell it apart
    // from them; with neither it reads Download.
    const bool packages = !info.debUrl.isEmpty() || !info.rpmUrl.isEmpty();
    QPushButton *main = addAction(actions, packages ? QStringLiteral("AppImage") : QStringLiteral("Download"),
                                  QStringLiteral("downloadButton"), info.downloadUrl, true);
    // Enter presses the main download button.
    main->setDefault(true);
    layout->addLayout(actions);

    // The window's Resize and Move events reach eventFilter, which covers the window again.
    if (m_window) m_window->installEventFilter(this);
}

QWidget *UpdateDialog::_versionRow(const QString &label, const QString &value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The function is static, so it takes the theme from the parent it is given and not from a
    // dialog.
    const AppTheme theme = AppTheme::of(parent);
    TextStyle labelStyle = theme.bodyMedium();
    labelStyle.weight = 500;
    TextStyle valueStyle = TextStyleHelper::override(theme.bodyMedium(), blue);
    valueStyle.weight = 700;
    layout->addWidget(styledLabel(label, labelStyle, row));
    QLabel *valueLabel = styledLabel(value, valueStyle, row);
    valueLabel->setObjectName(QStringLiteral("versionValue"));
    layout->addWidget(valueLabel);
    layout->addStretch(1);
    return row;
}

QPushButton *UpdateDialog::addAction(QHBoxLayout *row, const QString &text, const QString &name, const QString &url,
                                     bool filled)
{
    const AppTheme theme = AppTheme::of(m_card);
    auto *button = new QPushButton(text, m_card);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    QFont font = theme.bodyMedium().font();
    font.setWeight(QFont::Medium);
    button->setFont(font);
    AppStyle::setLook(button, filled ? "updateFilledButton" : "updateTextButton");
    // Each button captures its own address by value. The address is stored before the dialog
    // closes, so chosenUrl() is already set when the caller reads the result; only a non-empty
    // address closes with true.
    connect(button, &QPushButton::clicked, this, [this, url] {
        m_chosenUrl = url;
        if (url.isEmpty())
            DialogActions::closeWithoutResult(this);
        else
            DialogActions::closeWithTrue(this);
    });
    row->addWidget(button);
    // m_actions keeps the order in which the buttons were added: Later, then .deb and .rpm when
    // present, then the main button.
    m_actions.append(button);
    return button;
}

void UpdateDialog::coverWindow()
{
    // Without a window there is nothing to cover: the dialog takes its own size, and since
    // m_backdrop stays null, paintEvent fills it with the palette's window colour.
    if (!m_window) {
        resize(sizeHint());
        return;
    }
    // A fresh grab each time, so the backdrop matches the window's current size and contents.
    m_backdrop = m_window->grab();
    // Mapping the window's origin to screen coordinates puts the dialog's top-left on the window's
    // top-left, at the same size.
    setGeometry(QRect(m_window->mapToGlobal(QPoint(0, 0)), m_window->size()));
    update();
}

void UpdateDialog::showEvent(QShowEvent *event)
{
    coverWindow();
    QDialog::showEvent(event);
}

bool UpdateDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Moves and resizes while the dialog is hidden are ignored, because showEvent covers the
    // window anyway.
    if (watched == m_window && isVisible() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        coverWindow();
    return QDialog::eventFilter(watched, event);
}

void UpdateDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_backdrop.isNull()) {
        painter.drawPixmap(rect(), m_backdrop);
        // Black at alpha 138 of 255, about 54 %, darkens the copy of the window.
        painter.fillRect(rect(), QColor(0, 0, 0, 138));
    } else {
        painter.fillRect(rect(), palette().window());
    }
}

void UpdateDialog::mousePressEvent(QMouseEvent *event)
{
    // The card is a child of the dialog, so its geometry and the press position are in the same
    // coordinates.
    if (!m_card->geometry().contains(event->position().toPoint())) {
        // Cleared so chosenUrl() is empty, as it is after "Later".
        m_chosenUrl.clear();
        DialogActions::closeWithoutResult(this);
        return;
    }
    QDialog::mousePressEvent(event);
}
