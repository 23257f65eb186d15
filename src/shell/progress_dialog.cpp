/*
 * Shows a modal busy dialog: an indicator with no end, a message line and an optional small detail
 * line. Closing depends on two flags. A non-dismissable dialog refuses reject() (Escape) and close
 * events unless finish() has set m_finishing around its done() call. ProgressDialogGuard calls
 * finish() when it leaves scope, provided the dialog still exists.
 */
#include "shell/progress_dialog.h"

#include "shell/app_theme.h"
#include "shell/plain_text.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

ProgressDialog::ProgressDialog(QWidget *parent, const QString &message, bool dismissable)
    : QDialog(parent), m_dismissable(dismissable)
{
    setModal(true);
    // Without the close button the window offers no way out; the reject and close overrides cover
    // Escape and other close requests.
    if (!dismissable) setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(16);
    auto *indicator = new QProgressBar(this);
    indicator->setRange(0, 0);  // running, no known end
    indicator->setTextVisible(false);
    indicator->setFixedWidth(64);
    layout->addWidget(indicator);
    const AppTheme theme = AppTheme::of(parent);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_label = plainLabel(message, this);
    m_label->setWordWrap(true);
    applyTextStyle(m_label, theme.bodyMedium());
    texts->addWidget(m_label);
    m_detail = plainLabel(QString(), this);
    m_detail->setObjectName(QStringLiteral("progressDetail"));
    applyTextStyle(m_detail, TextStyleHelper::override(theme.bodySmall(), theme.secondaryText()));
    m_detail->hide();
    texts->addWidget(m_detail);
    layout->addLayout(texts, 1);
    setMinimumWidth(320);
}

void ProgressDialog::setMessage(const QString &message)
{
    m_label->setText(message);
}

QString ProgressDialog::message() const
{
    return m_label->text();
}

void ProgressDialog::setDetail(const QString &detail)
{
    m_detail->setText(detail);
    // An empty detail hides its line, so the dialog does not keep a blank row under the message.
    m_detail->setVisible(!detail.isEmpty());
}

QString ProgressDialog::detail() const
{
    return m_detail->text();
}

void ProgressDialog::finish()
{
    // The flag lets reject() and closeEvent() through only for the length of this call, so the
    // user still cannot close a non-dismissable dialog afterwards.
    m_finishing = true;
    done(QDialog::Accepted);
    m_finishing = false;
}

void ProgressDialog::reject()
{
    // A non-dismissable dialog swallows Escape here unless finish() is running.
    if (m_dismissable || m_finishing) QDialog::reject();
}

void ProgressDialog::closeEvent(QCloseEvent *event)
{
    if (!m_dismissable && !m_finishing) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

ProgressDialogGuard::~ProgressDialogGuard()
{
    // QPointer is null if the dialog was deleted in the meantime, so finish() is never called on a
    // destroyed dialog.
    if (m_dialog) m_dialog->finish();
}
