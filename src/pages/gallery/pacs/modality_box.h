#pragma once

#include <QColor>
#include <QLabel>

// A series row's modality box: the modality's text in its colour on a
// rounded field of the same colour, faint. The colours follow the data, so
// the box paints them itself.
class ModalityBox : public QLabel {
    Q_OBJECT
public:
    ModalityBox(const QString &text, QColor colour, QWidget *parent = nullptr);
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_colour;
};
