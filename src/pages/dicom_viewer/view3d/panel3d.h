#pragma once

// The 3D form of the bottom bar: a handle that folds the panel, then the
// volume's size, the mode and preset drop-downs, the named views, the
// window, angle and zoom sliders and a hint. It shows the model and says
// what the user did; the 3D controller decides what follows.

#include "pages/dicom_viewer/kit/dicom_viewer_model.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

class Panel3d : public QWidget {
    Q_OBJECT
public:
    explicit Panel3d(QWidget *parent = nullptr);

    // Hidden outside 3D; folded, only the handle shows. Moves nothing back.
    void sync(const DicomViewerModel &model, bool expanded);

    QToolButton *handle() const { return m_handle; }
    QWidget *controls() const { return m_controls; }
    QLabel *sizeText() const { return m_size; }
    QComboBox *modeBox() const { return m_mode; }
    QComboBox *presetBox() const { return m_preset; }
    QSlider *widthSlider() const { return m_width; }
    QSlider *centreSlider() const { return m_centre; }
    QSlider *azimuthSlider() const { return m_azimuth; }
    QSlider *elevationSlider() const { return m_elevation; }
    QSlider *zoomSlider() const { return m_zoom; }
    QLabel *azimuthText() const { return m_azimuthText; }
    QLabel *elevationText() const { return m_elevationText; }
    QLabel *zoomText() const { return m_zoomText; }
    QLabel *hintText() const { return m_hint; }
    // The row of named views, one button each.
    QWidget *viewRow() const { return m_viewRow; }

Q_SIGNALS:
    void handleClicked();
    void modeChosen(VolumeRenderMode mode);
    void presetChosen(const QString &name);
    void viewChosen(const QString &name);
    void widthMoved(int value);
    void centreMoved(int value);
    void azimuthMoved(int value);
    void elevationMoved(int value);
    // The zoom follows the handle; settled when it is let go. A click on the
    // groove or a key moves it without a press: both at once.
    void zoomMoved(double zoom);
    void zoomSettled();

private:
    QToolButton *m_handle = nullptr;
    QWidget *m_controls = nullptr;  // the scrolling column under the handle
    QLabel *m_size = nullptr;
    QComboBox *m_mode = nullptr;
    QLabel *m_presetLabel = nullptr;
    QComboBox *m_preset = nullptr;
    QWidget *m_viewRow = nullptr;
    QSlider *m_width = nullptr;
    QSlider *m_centre = nullptr;
    QSlider *m_azimuth = nullptr;
    QLabel *m_azimuthText = nullptr;
    QSlider *m_elevation = nullptr;
    QLabel *m_elevationText = nullptr;
    QSlider *m_zoom = nullptr;
    QLabel *m_zoomText = nullptr;
    QLabel *m_hint = nullptr;
};
