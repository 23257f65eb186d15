/*
 * Makes widgets that show outside text literally: labels set to plain-text format, and tool tips
 * HTML-escaped inside their own markup.
 */
#include "shell/plain_text.h"

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plainToolTip(const QString &text)
{
    if (text.isEmpty()) return QString();
    return QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped());
}
