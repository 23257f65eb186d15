#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

// A small turning arc: the spinner of the search buttons and the Upload
// button. It turns only while shown.
class UploadSpinner : public QWidget {
public:
    UploadSpinner(QWidget *parent, int size);

    QColor colour = QColor(0x21, 0x96, 0xF3);

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};
