/*
 * Builds the text tool's dialog: a line edit whose font previews the chosen size, a slider of
 * eleven positions for the sizes 8 to 48, and Cancel and Add buttons. Slider position p stands for
 * size 8 + 4p, and the start size is rounded to the nearest position. Both show functions await
 * showDialog and turn its result code into an optional. They hold the dialog in a QPointer,
 * because the parent may delete it while the coroutine is suspended, and they schedule deleteLater
 * themselves only when it survived.
 */
#include "pages/dicom_viewer/annotations/annotation_text_dialog.h"

#include "shell/app_style.h"
#include "shell/dialogs.h"
#include "shell/icons.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
// The slider runs over steps of 4 from 8 to 48.
constexpr int lowest = 8;
constexpr int step = 4;
constexpr int steps = 10;

// Rounds a size to the nearest position and clamps it into 0..steps. For example, 20 gives (20 -
// 8) / 4 = 3; 50 gives 10.5, which lround makes 11 and the clamp makes 10 (48); 5 gives -0.75,
// which rounds to -1 and clamps to 0.
int sliderPosition(double size)
{
    return std::clamp(int(std::lround((size - lowest) / step)), 0, steps);
}
}  // namespace

TextInputDialog::TextInputDialog(double startSize, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("textInputDialog"));
    setWindowTitle(QStringLiteral("Add Text"));
    setMinimumWidth(340);
    AppStyle::setLook(this, "viewerTextDialog");

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 12);
    column->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Add Text"), this);
    title->setObjectName(QStringLiteral("textDialogTitle"));
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);
    column->addSpacing(16);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("textDialogField"));
    m_field->setPlaceholderText(QStringLiteral("Enter annotation text..."));
    QPalette palette = m_field->palette();
    // The dialog is dark whatever the theme, so the field's placeholder and text are set light
    // here rather than taken from the app palette.
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 97));
    palette.setColor(QPalette::Text, Qt::white);
    m_field->setPalette(palette);
    column->addWidget(m_field);
    column->addSpacing(12);

    auto *sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(0);
    auto *icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap(Icon::TextFields, QColor(255, 255, 255, 138), 18));
    sizeRow->addWidget(icon);
    sizeRow->addSpacing(8);
    m_sizeLabel = new QLabel(this);
    m_sizeLabel->setObjectName(QStringLiteral("textDialogSize"));
    m_sizeLabel->setMinimumWidth(22);
    sizeRow->addWidget(m_sizeLabel);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("textDialogSlider"));
    m_slider->setRange(0, steps);
    // QSlider's page step defaults to 10, which is the whole range here; with 1, a page key or a
    // click on the groove moves one size step.
    m_slider->setPageStep(1);
    // The value is set before valueChanged is connected, so showSize is called by hand below for
    // the start size.
    m_slider->setValue(sliderPosition(startSize));
    sizeRow->addWidget(m_slider, 1);
    column->addLayout(sizeRow);
    column->addSpacing(12);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("textDialogCancel"));
    m_add = new QPushButton(QStringLiteral("Add"), this);
    m_add->setObjectName(QStringLiteral("textDialogAdd"));
    // Enter is the field's: no button answers it a second time.
    for (QPushButton *button : {m_cancel, m_add}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        // Clicking a button does not take focus from the field, so typing continues after a click.
        button->setFocusPolicy(Qt::TabFocus);
        actions->addWidget(button);
    }
    column->addLayout(actions);

    connect(m_slider, &QSlider::valueChanged, this, &TextInputDialog::showSize);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_add, &QPushButton::clicked, this, &QDialog::accept);
    // The field's returnPressed is the only thing that answers Enter, because neither button is a
    // default button.
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    showSize();
    m_field->setFocus();
}

double TextInputDialog::fontSize() const
{
    // Inverse of sliderPosition: position 3 gives 8 + 4 × 3 = 20.
    return lowest + step * m_slider->value();
}

QVariantMap TextInputDialog::result() const
{
    return {{QStringLiteral("text"), m_field->text()}, {QStringLiteral("fontSize"), fontSize()}};
}

void TextInputDialog::showSize()
{
    const double size = fontSize();
    // Every slider size is a whole number, so the int conversions drop nothing.
    m_sizeLabel->setText(QString::number(int(size)));
    QFont font = m_field->font();
    font.setPixelSize(int(size));
    m_field->setFont(font);
}

QCoro::Task<std::optional<QVariantMap>> showTextInputDialog(QWidget *parent, double startSize)
{
    // Owned by the parent: a page closed while it is open takes it along.
    QPointer<TextInputDialog> dialog = new TextInputDialog(startSize, parent);
    // The dialog may be destroyed while this waits, which nulls the QPointer.
    const int code = co_await showDialog(dialog.data());
    if (!dialog) co_return std::nullopt;
    // The result is read before deleteLater is scheduled.
    const QVariantMap map = dialog->result();
    dialog->deleteLater();
    if (code != QDialog::Accepted) co_return std::nullopt;
    co_return map;
}

QCoro::Task<std::optional<QString>> showPlainTextDialog(QWidget *parent, PlainTextDialogNames names)
{
    // Owned by the parent: a page closed while it is open takes it along.
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setObjectName(names.dialog);
    dialog->setWindowTitle(names.title);
    auto *column = new QVBoxLayout(dialog);
    QPointer<QLineEdit> field = new QLineEdit(dialog);
    field->setObjectName(names.field);
    if (!names.placeholder.isEmpty()) field->setPlaceholderText(names.placeholder);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QPushButton *add = buttons->addButton(QStringLiteral("Add"), QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    field->setFocus();

    const int code = co_await showDialog(dialog.data());
    // The field is a child of the dialog and goes with it, so its own QPointer guards the read; an
    // empty string read this way is never returned.
    const QString text = field ? field->text() : QString();
    if (dialog) dialog->deleteLater();
    if (!dialog || code != QDialog::Accepted) co_return std::nullopt;
    co_return text;
}
