#pragma once

// What every area controller of the viewer page is given: the page's model,
// the bridge, the page widget (parent of messages and dialogs), the few
// questions only the page can answer, and the signal by which an area says
// that it changed the model. The page fills it before any area runs and
// keeps it for its life; areas hold a reference and never the page.

#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

class DcmtkBridge;
class DicomViewerModel;
class QWidget;

// What the areas tell the page: a signal, so that no area calls into it.
class ViewerChanges : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    // An area changed the model: the page's long-lived widgets catch up.
    void modelChanged();
};

struct ViewerContext {
    DicomViewerModel *model = nullptr;  // set when the page starts
    DcmtkBridge *bridge = nullptr;
    QWidget *page = nullptr;

    // The page's; gone while the page's areas are destroyed.
    QPointer<ViewerChanges> changes;
    // False once the page has closed; work that outlives it asks.
    std::function<bool()> pageShown;
    // The open a result belongs to: results of an older open are dropped.
    std::function<quint64()> openGeneration;

    DicomViewerModel &m() const { return *model; }
    // Says that the model changed: after every change an area makes to it.
    void rebuild() const
    {
        if (changes) Q_EMIT changes->modelChanged();
    }
    template <typename F>
    void setState(F &&change) const
    {
        std::forward<F>(change)();
        rebuild();
    }
};
