#pragma once

// What every area controller of the viewer page is given: the page's model,
// the bridge, the page widget (parent of messages and dialogs), and the few
// questions only the page can answer. The page fills it before any area runs
// and keeps it for its life; areas hold a reference and never the page.

#include <QtGlobal>

#include <functional>
#include <utility>

class DcmtkBridge;
class DicomViewerModel;
class QWidget;

struct ViewerContext {
    DicomViewerModel *model = nullptr;  // set when the page starts
    DcmtkBridge *bridge = nullptr;
    QWidget *page = nullptr;

    // Brings the page's long-lived widgets in line with the model: after
    // every change an area makes to the model.
    std::function<void()> rebuild;
    // False once the page has closed; work that outlives it asks.
    std::function<bool()> pageShown;
    // The open a result belongs to: results of an older open are dropped.
    std::function<quint64()> openGeneration;

    DicomViewerModel &m() const { return *model; }
    template <typename F>
    void setState(F &&change) const
    {
        std::forward<F>(change)();
        if (rebuild) rebuild();
    }
};
