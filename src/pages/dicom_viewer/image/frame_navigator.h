#pragma once

// The 2D form of the bottom bar: the series navigator (strip, previous and
// next file, slider) and the frame and cine block (strip, slider, steps,
// play, speed). It shows the model and says what was pressed; while cine
// plays only pause and speed respond. Hidden when neither part has a use.

#include <QImage>
#include <QMap>
#include <QWidget>

class DicomViewerModel;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class ThumbnailStrip;

class FrameNavigator : public QWidget {
    Q_OBJECT
public:
    explicit FrameNavigator(QWidget *parent = nullptr);

    // Brings every part in line with the model and the strips' thumbnails.
    void sync(const DicomViewerModel &m, const QMap<qint64, QImage> &seriesThumbnails,
              const QMap<qint64, QImage> &frameThumbnails);

    ThumbnailStrip *seriesStrip() const { return m_seriesStrip; }
    ThumbnailStrip *frameStrip() const { return m_frameStrip; }
    QSlider *seriesSlider() const { return m_seriesSlider; }
    QSlider *frameSlider() const { return m_frameSlider; }

Q_SIGNALS:
    void previousFileClicked();
    void nextFileClicked();
    void seriesSliderMoved(int value);
    void seriesStripTapped(qint64 key);
    void frameSliderMoved(int value);
    void frameStripTapped(qint64 key);
    void previousFrameClicked();
    void nextFrameClicked();
    void playClicked();
    void speedClicked();

private:
    QWidget *m_navigator = nullptr;
    ThumbnailStrip *m_seriesStrip = nullptr;
    QToolButton *m_previousFile = nullptr;
    QLabel *m_seriesNumber = nullptr;
    QSlider *m_seriesSlider = nullptr;
    QLabel *m_seriesCount = nullptr;
    QToolButton *m_nextFile = nullptr;
    QWidget *m_frameBlock = nullptr;
    ThumbnailStrip *m_frameStrip = nullptr;
    QWidget *m_frameRow = nullptr;
    QLabel *m_frameNumber = nullptr;
    QSlider *m_frameSlider = nullptr;
    QLabel *m_frameCount = nullptr;
    QToolButton *m_previousFrame = nullptr;
    QToolButton *m_play = nullptr;
    QToolButton *m_nextFrame = nullptr;
    QPushButton *m_speed = nullptr;
};
