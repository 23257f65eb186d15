#pragma once

// The bottom bar in MPR mode: the plane's thumbnail strip, the row of the
// plane's slice (chip, 1-based slice, slider, count), the thin row of the
// sagittal and coronal sliders while no panel is maximised, and the
// volume's size. Made once; the controller sets what it shows.

#include <QString>
#include <QWidget>

class QLabel;
class QSlider;

class MprBar : public QWidget {
    Q_OBJECT
public:
    // The strip is the bar's first row; the controller keeps filling it.
    explicit MprBar(QWidget *strip, QWidget *parent = nullptr);

    struct Content {
        qint64 plane = 0;  // of the slice row: the maximised one, else axial
        qint64 slice = 0;
        qint64 last = 0;  // the plane's last slice; at 0 the row hides
        bool thin = false;
        qint64 sagittal = 0;
        qint64 sagittalLast = 0;
        qint64 coronal = 0;
        qint64 coronalLast = 0;
        QString size;  // the volume's voxels and spacing
    };
    // Sets the rows without a slider reporting a move.
    void setContent(const Content &content);
    // The plane the slice row's slider sets; -1 until a content is shown.
    qint64 plane() const { return m_plane; }

Q_SIGNALS:
    // A slider moved by the user: the plane's slice it asks for.
    void sliceChosen(qint64 plane, qint64 index);

private:
    QWidget *m_sliceRow = nullptr;
    QLabel *m_planeChip = nullptr;
    QLabel *m_sliceNumber = nullptr;
    QSlider *m_slider = nullptr;
    QLabel *m_sliceCount = nullptr;
    QWidget *m_thinRow = nullptr;
    QSlider *m_sagittal = nullptr;
    QSlider *m_coronal = nullptr;
    QLabel *m_size = nullptr;
    qint64 m_plane = -1;
};
