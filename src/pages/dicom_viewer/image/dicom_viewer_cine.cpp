// Cine and stepping through frames and files. One cine timer on a clock of
// the chosen rate and a run id: one step at a time, a tick that comes while
// a step runs is skipped, and a step of an earlier run touches nothing.

#include "pages/dicom_viewer/dicom_viewer_state.h"

#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

void DicomViewerWidgetState::_toggleCine()
{
    if (_model->isCinePlaying)
        _stopCine();
    else
        _startCine();
}

void DicomViewerWidgetState::_startCine()
{
    // Needs more than one frame or more than one series file; otherwise nothing starts.
    if (!(_model->totalFrames > 1 || _model->seriesFiles.size() > 1)) return;
    // _stopCine ends any earlier run and clears its read-ahead; it also writes isCinePlaying
    // false, which the setState below turns back to true.
    _stopCine();
    setState([this] {
        _model->isCinePlaying = true;
        _model->cineStarted = true;
    });
    // Armed last, since a tick returns at once while isCinePlaying is false.
    _scheduleCineFrame();
}

void DicomViewerWidgetState::_stopCine()
{
    // The timer is freed, so the next start builds and connects a fresh one.
    if (_cineTimer) _cineTimer->stop();
    _cineTimer.reset();
    // A step still in flight belongs to the old run: it touches nothing.
    ++m_cineRun;
    // Cleared here because a step of the old run returns at its run check without clearing it;
    // otherwise every tick of the next run would be skipped.
    m_cineStepInFlight = false;
    image().clearPrefetched();
    // No model write once the state is disposed.
    if (!m_disposed) setState([this] { _model->isCinePlaying = false; });
}

void DicomViewerWidgetState::_scheduleCineFrame()
{
    if (!_cineTimer) {
        _cineTimer = std::make_unique<QTimer>();
        _cineTimer->setSingleShot(true);
        _cineTimer->setTimerType(Qt::PreciseTimer);
        // m_cineRun is read when the timeout fires, so the run check inside the tick guards the
        // step's later awaits, not this call.
        connect(_cineTimer.get(), &QTimer::timeout, this, [this] { _cineTick(m_cineRun); });
    }
    // A new clock: ticks fall on its slots whatever each step takes.
    m_cineClock.start();
    // Slot 1 is the first period of the new clock; later slots count from it.
    m_cineSlot = 1;
    _cineTimer->start(WindowLevel::cineIntervalMs(_model->cineFps));
}

void DicomViewerWidgetState::_armNextCineTick()
{
    if (!_cineTimer) return;
    const double elapsed = double(m_cineClock.nsecsElapsed()) / 1e6;
    // At least one slot ahead, and past any slots a slow step overran: armed for slot 3 when
    // cineSlotAfter gives 5, the timer goes to slot 5 and slot 4 never fires.
    m_cineSlot = std::max(m_cineSlot + 1, WindowLevel::cineSlotAfter(_model->cineFps, elapsed));
    _cineTimer->start(WindowLevel::cineDelayMs(_model->cineFps, m_cineSlot, elapsed));
}

QCoro::Task<void> DicomViewerWidgetState::_cineTick(quint64 run)
{
    QPointer<DicomViewerWidgetState> self(this);
    // A tick after dispose, after playback stopped or for an ended run arms nothing more, so the
    // chain of ticks ends.
    if (m_disposed || !_model->isCinePlaying || run != m_cineRun) co_return;
    // The next tick is armed now, so the pace is the chosen rate; one that
    // comes while this step still runs is skipped.
    _armNextCineTick();
    // A tick that comes during a step is dropped, not owed; only the next armed tick can step, so
    // a slow step costs whole periods.
    if (m_cineStepInFlight) co_return;
    m_cineStepInFlight = true;
    std::optional<QString> failure;
    try {
        if (_model->totalFrames > 1 && _model->currentFilePath) {
            // Wraps: with 10 frames, frame 9 goes to 0.
            const qint64 next = (_model->currentFrame + 1) % _model->totalFrames;
            co_await image()._loadFrameCached(*_model->currentFilePath, next);
        } else if (_model->seriesFiles.size() > 1) {
            // The index moves before the open, so the model names the file being opened; with 5
            // files, index 4 goes to 0.
            _model->seriesIndex = (_model->seriesIndex + 1) % _model->seriesFiles.size();
            // _loadDicomFile takes the file's info, and frame 0 at the current window, from the
            // read-ahead when it holds them, else through the bridge; it also takes a new open
            // generation, so a newer open overtakes it.
            co_await _loadDicomFile(_model->seriesFiles.at(_model->seriesIndex), true, 1);
            // Reads ahead up to the next two files after this one, only while this run still
            // counts.
            if (self && !m_disposed && run == m_cineRun) image()._prefetchSeriesAfter(_model->seriesIndex);
        }
    } catch (const std::exception &error) {
        // Only std::exception is caught; the text waits for the checks below.
        failure = QString::fromUtf8(error.what());
    }
    // After the awaits, a gone or disposed state, or an ended run, returns with nothing written;
    // for an ended run, _stopCine has already cleared the flag.
    if (!self || m_disposed) co_return;
    if (run != m_cineRun) co_return;
    // Cleared before the error is written, so the next tick may step even after a failure.
    m_cineStepInFlight = false;
    // Cine goes on: the next tick tries again.
    if (failure)
        setState([&] {
            // The error replaces the info, the image is cleared and loading ends; playback stays
            // on.
            _model->dicomInfo = QStringLiteral("Error: ") + *failure;
            _model->currentImage.reset();
            _model->isLoading = false;
        });
}

void DicomViewerWidgetState::_setCineFps(double fps)
{
    // Stored even while paused, so the next start uses the new rate.
    setState([&] { _model->cineFps = fps; });
    if (!_model->isCinePlaying) return;
    // A step in flight goes on; the new clock's ticks skip until it ends.
    if (_cineTimer) _cineTimer->stop();
    // A fresh clock at the new rate: the first tick comes one new period after this call.
    _scheduleCineFrame();
}

QCoro::Task<void> DicomViewerWidgetState::_showFpsDialog()
{
    QPointer<DicomViewerWidgetState> self(this);
    // Parented to the widget; the QPointer turns null if the dialog is destroyed during the wait.
    QPointer<QDialog> dialog(new QDialog(m_widget));
    dialog->setObjectName(QStringLiteral("fpsDialog"));
    dialog->setWindowTitle(QStringLiteral("Playback Speed"));
    dialog->setStyleSheet(QStringLiteral("QDialog { background: #212121; } QLabel { color: white; }"));
    // The slider and chips edit this shared copy; the model changes only through Apply.
    auto working = std::make_shared<double>(_model->cineFps);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Playback Speed"), dialog);
    title->setStyleSheet(QStringLiteral("QLabel { font-size: 18px; }"));
    layout->addWidget(title);
    auto *value = new QLabel(dialog);
    value->setObjectName(QStringLiteral("fpsValue"));
    value->setAlignment(Qt::AlignCenter);
    value->setStyleSheet(QStringLiteral("QLabel { color: #FFC107; font-size: 28px; font-weight: 700; }"));
    layout->addWidget(value);
    auto *slider = new QSlider(Qt::Horizontal, dialog);
    slider->setObjectName(QStringLiteral("fpsSlider"));
    // 1 to 60 fps, the bounds refresh clamps to.
    slider->setRange(1, 60);
    layout->addWidget(slider);
    auto *sliderLabel = new QLabel(dialog);
    sliderLabel->setObjectName(QStringLiteral("fpsSliderLabel"));
    sliderLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(sliderLabel);
    auto *chips = new QHBoxLayout;
    QList<QPushButton *> chipButtons;
    for (int fps : {1, 5, 10, 15, 24, 30, 60}) {
        auto *chip = new QPushButton(QString::number(fps), dialog);
        chip->setObjectName(QStringLiteral("fpsChip%1").arg(fps));
        // Each chip holds its rate in the fps property, read back by its click handler and by
        // refresh.
        chip->setProperty("fps", fps);
        chips->addWidget(chip);
        chipButtons << chip;
    }
    layout->addLayout(chips);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *apply = new QPushButton(QStringLiteral("Apply"), dialog);
    apply->setObjectName(QStringLiteral("applyButton"));
    apply->setStyleSheet(QStringLiteral("QPushButton { color: #FFC107; }"));
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);

    const auto refresh = [=] {
        // Shown rounded: 24.6 shows as 25 and lights no chip; 0.4 shows as 0 with the slider at 1.
        const long rounded = std::lround(*working);
        value->setText(QString::number(rounded) + QStringLiteral(" FPS"));
        sliderLabel->setText(QString::number(rounded) + QStringLiteral(" fps"));
        // Blocks valueChanged, so setValue does not call refresh again.
        const QSignalBlocker block(slider);
        slider->setValue(int(std::clamp<long>(rounded, 1, 60)));
        for (QPushButton *chip : chipButtons) {
            // A chip is lit only when its rate equals the rounded one.
            const bool on = chip->property("fps").toInt() == rounded;
            chip->setStyleSheet(on ? QStringLiteral("QPushButton { background: #FFC107; color: black; border-radius: 10px;"
                                                    " padding: 4px 10px; }")
                                   : QStringLiteral("QPushButton { background: #424242; color: white; border-radius: 10px;"
                                                    " padding: 4px 10px; }"));
        }
    };
    refresh();
    QDialog *raw = dialog.data();
    // The dialog is each connection's context, so the connections go with it.
    QObject::connect(slider, &QSlider::valueChanged, raw, [=](int v) {
        *working = v;
        refresh();
    });
    for (QPushButton *chip : chipButtons)
        QObject::connect(chip, &QPushButton::clicked, raw, [=] {
            *working = chip->property("fps").toInt();
            refresh();
        });
    QObject::connect(cancel, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithFalse(raw); });
    QObject::connect(apply, &QPushButton::clicked, raw, [raw] { DialogActions::closeWithTrue(raw); });

    const int result = co_await showDialog(raw);
    // The dialog may be gone after the await, hence the check before deleteLater.
    if (dialog) dialog->deleteLater();
    if (!self || m_disposed) co_return;
    // Only a True result applies the edited rate.
    if (result == DialogActions::True) _setCineFps(*working);
}

void DicomViewerWidgetState::_nextFrame()
{
    // One frame at a time with no wrap: at the last frame nothing happens.
    if (_model->currentFilePath && _model->currentFrame < _model->totalFrames - 1)
        image()._loadFrame(*_model->currentFilePath, _model->currentFrame + 1);
}

void DicomViewerWidgetState::_previousFrame()
{
    if (_model->currentFilePath && _model->currentFrame > 0)
        image()._loadFrame(*_model->currentFilePath, _model->currentFrame - 1);
}

void DicomViewerWidgetState::_nextInstance()
{
    // No wrap: nothing happens at the last file or with an empty series.
    if (_model->seriesFiles.isEmpty() || _model->seriesIndex >= _model->seriesFiles.size() - 1) return;
    ++_model->seriesIndex;
    // Direction 1: if this file fails to render, the open searches forward through the series for
    // one that renders.
    _loadDicomFile(_model->seriesFiles.at(_model->seriesIndex), true, 1);
}

void DicomViewerWidgetState::_previousInstance()
{
    if (_model->seriesFiles.isEmpty() || _model->seriesIndex <= 0) return;
    --_model->seriesIndex;
    // Direction -1: a failed render makes the open search backward, wrapping around the series,
    // for a file that renders.
    _loadDicomFile(_model->seriesFiles.at(_model->seriesIndex), true, -1);
}
