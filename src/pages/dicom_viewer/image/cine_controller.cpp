/*
 * Plays a loaded image or series as cine and steps through its frames and files, reading and
 * writing the model held by the viewer context. Starting ends any earlier run, marks the model as
 * playing and arms one single-shot precise timer against a fresh clock. Each timeout runs a tick
 * that, while its run is current, arms the next tick before it steps. A step shows the next frame
 * of a multi-frame file through the image controller, or moves to the next series file through the
 * showFile hook, falling back to openFile when the hook asks for a whole open. Stopping raises the
 * run id, so a step still awaiting finds a different run and writes nothing; then the settle hook
 * runs.
 */
#include "pages/dicom_viewer/image/cine_controller.h"

#include "pages/dicom_viewer/image/image_controller.h"

#include "pages/dicom_viewer/image/window_level.h"
#include "pages/dicom_viewer/kit/bar_controls.h"
#include "pages/dicom_viewer/kit/dicom_viewer_model.h"
#include "pages/dicom_viewer/kit/viewer_context.h"
#include "shell/app_style.h"
#include "shell/dialog_actions.h"
#include "shell/dialogs.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// Holds references to the context and the image controller, so both must outlive this object; the
// hooks are moved in.
CineController::CineController(const ViewerContext &context, ImageController &image, Hooks hooks, QObject *parent)
    : QObject(parent), m_context(context), m_image(image), m_hooks(std::move(hooks))
{
}

CineController::~CineController() = default;

DicomViewerModel &CineController::model() const
{
    return m_context.m();
}

// Stops and frees the timer but leaves the run id and the model as they are; a step already
// awaiting still checks pageShown before it writes.
void CineController::dispose()
{
    if (_cineTimer) _cineTimer->stop();
    _cineTimer.reset();
}

void CineController::_toggleCine()
{
    if (model().isCinePlaying)
        _stopCine();
    else
        _startCine();
}

void CineController::_startCine()
{
    // Cine needs something to advance: more than one frame in the file, or more than one file in
    // the series; otherwise the call does nothing.
    if (!(model().totalFrames > 1 || model().seriesFiles.size() > 1)) return;
    // halt ends any earlier run and drops its read-ahead; unlike _stopCine, no settle follows.
    halt();
    m_context.setState([this] {
        model().isCinePlaying = true;
        model().cineStarted = true;
    });
    // Armed only after the model says playing, since a tick returns at once while isCinePlaying is
    // false.
    _scheduleCineFrame();
}

void CineController::_stopCine()
{
    // halt comes first, so any step still awaiting belongs to an ended run before settle works on
    // the file on screen.
    halt();
    // The steps showed frames alone: the file stopped on gets its header and marks.
    if (m_context.pageShown() && m_hooks.settle) m_hooks.settle();
}

void CineController::halt()
{
    if (_cineTimer) _cineTimer->stop();
    // The timer is freed, not only stopped; the next _scheduleCineFrame builds and connects a
    // fresh one.
    _cineTimer.reset();
    // A step still in flight belongs to the old run: it touches nothing.
    ++m_cineRun;
    // Reset here because a step of the old run returns at its run check without clearing them;
    // otherwise every tick of the next run would only be marked owed and no step would start.
    m_cineStepInFlight = false;
    m_cineTickOwed = false;
    m_image.clearPrefetched();
    // The model is written only while the page is shown.
    if (m_context.pageShown()) m_context.setState([this] { model().isCinePlaying = false; });
}

void CineController::_scheduleCineFrame()
{
    if (!_cineTimer) {
        _cineTimer = std::make_unique<QTimer>();
        _cineTimer->setSingleShot(true);
        _cineTimer->setTimerType(Qt::PreciseTimer);
        // m_cineRun is read when the timeout fires, so the tick always gets the run current then;
        // the run check inside guards the step's later awaits, not this call.
        connect(_cineTimer.get(), &QTimer::timeout, this, [this] { _cineTick(m_cineRun); });
    }
    // A new clock: ticks fall on its slots whatever each step takes.
    m_cineClock.start();
    // Slot 1 is the first period of the new clock; _armNextCineTick counts later slots from it.
    m_cineSlot = 1;
    _cineTimer->start(WindowLevel::cineIntervalMs(model().cineFps));
}

void CineController::_armNextCineTick()
{
    // Nothing to arm once halt or dispose has freed the timer.
    if (!_cineTimer) return;
    const double elapsed = double(m_cineClock.nsecsElapsed()) / 1e6;
    // At least one slot ahead, and past any slots a slow step overran: armed for slot 3 when
    // cineSlotAfter gives 5, the timer goes to slot 5 and slot 4 never fires.
    m_cineSlot = std::max(m_cineSlot + 1, WindowLevel::cineSlotAfter(model().cineFps, elapsed));
    _cineTimer->start(WindowLevel::cineDelayMs(model().cineFps, m_cineSlot, elapsed));
}

QCoro::Task<void> CineController::_cineTick(quint64 run)
{
    // The controller may be deleted during any await below; self then turns null, and wanted() and
    // the later checks see it.
    QPointer<CineController> self(this);
    // A tick for an ended run, a hidden page or a stopped playback arms nothing more, so the chain
    // of ticks ends here.
    if (!m_context.pageShown() || !model().isCinePlaying || run != m_cineRun) co_return;
    // The next tick is armed now, so the pace is the chosen rate; one that
    // comes while this step still runs is owed to it.
    _armNextCineTick();
    if (m_cineStepInFlight) {
        // Owed, not lost: one slow step must not cost a whole period.
        m_cineTickOwed = true;
        co_return;
    }
    // Set before the first await; ticks that fire meanwhile only set m_cineTickOwed.
    m_cineStepInFlight = true;
    do {
        // Cleared at the top of each pass, so ticks arriving during a pass add exactly one more
        // pass, however many came.
        m_cineTickOwed = false;
        std::optional<QString> failure;
        try {
            if (model().totalFrames > 1 && model().currentFilePath) {
                // Wraps to the first frame: with 10 frames, frame 9 goes to 0.
                const qint64 next = (model().currentFrame + 1) % model().totalFrames;
                co_await m_image._loadFrameCached(*model().currentFilePath, next);
            } else if (model().seriesFiles.size() > 1) {
                // Wraps too: with 5 files, index 4 goes to 0.
                const qint64 next = (model().seriesIndex + 1) % model().seriesFiles.size();
                // Holds while the controller lives, the page is shown and this run has not ended;
                // the hook checks it after its own waits.
                const auto wanted = [self, run] { return self && self->m_context.pageShown() && run == self->m_cineRun; };
                // With no showFile hook, every step takes a whole open.
                Step step = Step::needsOpen;
                if (m_hooks.showFile) {
                    QCoro::Task<Step> showing = m_hooks.showFile(next, wanted);
                    step = co_await std::move(showing);
                }
                // The index moves only while the step still counts, and before the open is
                // awaited, so the model names the file being opened.
                if (step == Step::needsOpen && wanted()) {
                    model().seriesIndex = next;
                    // Passed as allowAutoSwitch true with direction 1, a forward step.
                    co_await m_hooks.openFile(model().seriesFiles.at(next), true, 1);
                }
                // Read-ahead starts from the index the model holds now, which stays unchanged
                // unless the open or the hook moved it.
                if (wanted()) m_image._prefetchSeriesAfter(model().seriesIndex);
            }
        } catch (const std::exception &error) {
            // Only std::exception is caught; the text is kept until the checks below pass.
            failure = QString::fromUtf8(error.what());
        }
        // After the awaits, a gone controller, a hidden page or an ended run returns with nothing
        // written; for an ended run halt has already cleared the flags.
        if (!self || !m_context.pageShown()) co_return;
        if (run != m_cineRun) co_return;
        // Cine goes on: the next tick tries again.
        if (failure)
            m_context.setState([&] {
                model().dicomInfo = QStringLiteral("Error: ") + *failure;
                model().currentImage.reset();
                model().isLoading = false;
            });
        // A tick that came during the step is made up at once.
    } while (m_cineTickOwed && model().isCinePlaying);
    // Reached only when the loop ends normally; an early return leaves the flag to halt.
    m_cineStepInFlight = false;
}

void CineController::_setCineFps(double fps)
{
    // Stored even while paused, so the next start uses it.
    m_context.setState([&] { model().cineFps = fps; });
    if (!model().isCinePlaying) return;
    // A step in flight goes on; a tick of the new clock waits for its end.
    if (_cineTimer) _cineTimer->stop();
    // A fresh clock and slot 1: the first tick at the new rate comes one new period after this
    // call.
    _scheduleCineFrame();
}

QCoro::Task<void> CineController::_showFpsDialog()
{
    QPointer<CineController> self(this);
    // Parented to the page; the QPointer turns null if the dialog is destroyed during the wait.
    QPointer<QDialog> dialog(new QDialog(m_context.page));
    dialog->setObjectName(QStringLiteral("fpsDialog"));
    dialog->setWindowTitle(QStringLiteral("Playback Speed"));
    AppStyle::setLook(dialog.data(), "viewerCineDialog");
    // The slider and chips edit this shared copy; the model's rate changes only through Apply.
    auto working = std::make_shared<double>(model().cineFps);

    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("Playback Speed"), dialog);
    title->setStyleSheet(QStringLiteral("QLabel { font-size: 18px; }"));
    layout->addWidget(title);
    auto *value = new QLabel(dialog);
    value->setObjectName(QStringLiteral("fpsValue"));
    value->setAlignment(Qt::AlignCenter);
    AppStyle::setLook(value, "viewerCineValue");
    layout->addWidget(value);
    auto *slider = new QSlider(Qt::Horizontal, dialog);
    slider->setObjectName(QStringLiteral("fpsSlider"));
    // 1 to 60 fps, the same bounds refresh clamps to.
    slider->setRange(1, 60);
    layout->addWidget(slider);
    auto *sliderLabel = new QLabel(dialog);
    sliderLabel->setObjectName(QStringLiteral("fpsSliderLabel"));
    sliderLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(sliderLabel);
    auto *chips = new QHBoxLayout;
    QList<QPushButton *> chipButtons;
    // Each chip carries its rate in the fps property, which its click handler and refresh read
    // back.
    for (int fps : {1, 5, 10, 15, 24, 30, 60}) {
        auto *chip = new QPushButton(QString::number(fps), dialog);
        chip->setObjectName(QStringLiteral("fpsChip%1").arg(fps));
        chip->setProperty("fps", fps);
        AppStyle::setLook(chip, "viewerSpeedChip");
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
    AppStyle::setLook(apply, "viewerCineApply");
    buttons->addWidget(cancel);
    buttons->addWidget(apply);
    layout->addLayout(buttons);

    const auto refresh = [=] {
        // Rates are shown rounded: 24.6 shows as 25 and lights no chip; 0.4 shows as 0 while the
        // slider sits at 1.
        const long rounded = std::lround(*working);
        value->setText(QString::number(rounded) + QStringLiteral(" FPS"));
        sliderLabel->setText(QString::number(rounded) + QStringLiteral(" fps"));
        // Blocks valueChanged, so setValue does not call refresh again.
        const QSignalBlocker block(slider);
        slider->setValue(int(std::clamp<long>(rounded, 1, 60)));
        for (QPushButton *chip : chipButtons) {
            BarControls::setStyleState(chip, "on", chip->property("fps").toInt() == rounded);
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

    // Awaited, so the dialog, the page or the controller may be gone when it returns.
    const int result = co_await showDialog(raw);
    if (dialog) dialog->deleteLater();
    if (!self || !m_context.pageShown()) co_return;
    // Only a True result applies the edited rate.
    if (result == DialogActions::True) _setCineFps(*working);
}

// Steps one frame without wrapping, unlike cine: with 10 frames, frame 9 does nothing.
void CineController::_nextFrame()
{
    if (model().currentFilePath && model().currentFrame < model().totalFrames - 1)
        m_image._loadFrame(*model().currentFilePath, model().currentFrame + 1);
}

void CineController::_previousFrame()
{
    if (model().currentFilePath && model().currentFrame > 0)
        m_image._loadFrame(*model().currentFilePath, model().currentFrame - 1);
}

void CineController::_nextInstance()
{
    // No wrap: nothing happens at the last file or with an empty series.
    if (model().seriesFiles.isEmpty() || model().seriesIndex >= model().seriesFiles.size() - 1) return;
    // The index moves before the open, so the model already names the target file.
    ++model().seriesIndex;
    m_hooks.openFile(model().seriesFiles.at(model().seriesIndex), true, 1);
}

void CineController::_previousInstance()
{
    if (model().seriesFiles.isEmpty() || model().seriesIndex <= 0) return;
    --model().seriesIndex;
    // Direction -1 marks a backward step to the hook.
    m_hooks.openFile(model().seriesFiles.at(model().seriesIndex), true, -1);
}
