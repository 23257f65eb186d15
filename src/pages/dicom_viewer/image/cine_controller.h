#pragma once

// Cine and stepping through frames and files. One cine timer on a clock of
// the chosen rate and a run id: one step at a time, a tick that comes while
// a step runs is made up when the step ends, and a step of an earlier run
// touches nothing.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class DicomViewerModel;
class ImageController;
struct ViewerContext;

class CineController : public QObject {
    Q_OBJECT
public:
    // Opens a file of the series as the page's open does; series cine awaits it.
    using OpenFile = std::function<QCoro::Task<void>(QString path, bool allowAutoSwitch, qint64 direction)>;
    // What a series step made of the file at the index.
    enum class Step { shown, needsOpen, dropped };
    // Puts frame 0 of the series file at the index on screen as it was read
    // ahead, with no header or marks, as long as wanted() holds after its
    // waits; needsOpen when the file takes a whole open.
    using ShowFile = std::function<QCoro::Task<Step>(qint64 index, std::function<bool()> wanted)>;
    // The page as a whole open leaves it, for the file cine stopped on.
    struct Hooks {
        OpenFile openFile;
        ShowFile showFile;
        std::function<void()> settle;
    };

    CineController(const ViewerContext &context, ImageController &image, Hooks hooks, QObject *parent = nullptr);
    ~CineController() override;

    void _toggleCine();
    void _startCine();
    void _stopCine();
    void _scheduleCineFrame();
    void _setCineFps(double fps);
    QCoro::Task<void> _showFpsDialog();
    void _nextFrame();
    void _previousFrame();
    void _nextInstance();
    void _previousInstance();

    // The run a step or a read-ahead belongs to; raised when cine stops.
    quint64 cineRun() const { return m_cineRun; }
    // The page closes: the timer goes, no step follows.
    void dispose();

    std::unique_ptr<QTimer> _cineTimer;

private:
    QCoro::Task<void> _cineTick(quint64 run);
    void _armNextCineTick();
    // Ends the run; the page is settled by _stopCine only.
    void halt();
    DicomViewerModel &model() const;

    const ViewerContext &m_context;
    ImageController &m_image;
    Hooks m_hooks;
    quint64 m_cineRun = 0;  // a step touches only the run it belongs to
    bool m_cineStepInFlight = false;
    bool m_cineTickOwed = false;  // a tick came while the step ran
    QElapsedTimer m_cineClock;  // ticks fall on its slots
    qint64 m_cineSlot = 0;      // the slot the timer is armed for
};
