#pragma once

#include <QObject>
#include <QString>

class QLineEdit;

// A page model's hold on one text value, apart from the field that shows it:
// the model keeps the value, fields bind to it both ways.
class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(QString text = QString(), QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);

    // The field shows the controller's text and writes what is typed back.
    void bind(QLineEdit *field);

Q_SIGNALS:
    void textChanged(const QString &text);

private:
    QString m_text;
};
