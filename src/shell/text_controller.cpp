/*
 * Holds one string and keeps every bound line edit in step with it both ways; setText emits only
 * when the value really changes.
 */
#include "shell/text_controller.h"

#include <QLineEdit>

TextController::TextController(QString text, QObject *parent) : QObject(parent), m_text(std::move(text)) {}

void TextController::setText(const QString &text)
{
    if (text == m_text) return;
    m_text = text;
    Q_EMIT textChanged(m_text);
}

void TextController::bind(QLineEdit *field)
{
    field->setText(m_text);
    connect(field, &QLineEdit::textChanged, this, &TextController::setText);
    connect(this, &TextController::textChanged, field, [field](const QString &text) {
        // The comparison stops the echo: text typed in a field comes back equal and is not set on
        // that field again.
        if (field->text() != text) field->setText(text);
    });
}
