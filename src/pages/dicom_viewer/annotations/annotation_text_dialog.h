#pragma once

// The "Add Text" dialog of the text tool: the text and its size, previewed
// in the field as the slider moves. Dark whatever the app theme.

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>
#include <QVariantMap>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

class TextInputDialog : public QDialog {
    Q_OBJECT
public:
    explicit TextInputDialog(double startSize, QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QSlider *slider() const { return m_slider; }
    QLabel *sizeLabel() const { return m_sizeLabel; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *cancelButton() const { return m_cancel; }
    double fontSize() const;
    // {"text": ..., "fontSize": ...}
    QVariantMap result() const;

private:
    void showSize();

    QLineEdit *m_field = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_sizeLabel = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_cancel = nullptr;
};

// Opens the dialog with open() and waits: the map on "Add" or Enter,
// nothing on "Cancel", a close, or the parent going away.
QCoro::Task<std::optional<QVariantMap>> showTextInputDialog(QWidget *parent, double startSize);

// The plain form on the MPR panels and the video: one text field with
// "Cancel" and "Add" (the default), no size.
struct PlainTextDialogNames {
    QString dialog;  // object names, for the tests and screenshots
    QString field;
    QString title;
    QString placeholder;  // none when empty
};
// Opens it with open() and waits: the field's text on "Add" or Enter
// (spaces count, empty too), nothing on "Cancel", a close, or the parent going away.
QCoro::Task<std::optional<QString>> showPlainTextDialog(QWidget *parent, PlainTextDialogNames names);
