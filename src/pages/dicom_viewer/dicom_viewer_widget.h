#pragma once

// The viewer page: one DICOM file or a series. The route gives the single
// file, the server it came from and, as the extra value, the series' files;
// the page's state is made with them and holds everything else.

#include "shell/nav/system_back.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class DicomViewerWidgetState;

class DicomViewerWidget : public QWidget, public SystemBackGuard {
    Q_OBJECT
public:
    DicomViewerWidget(std::optional<QString> filePath, std::optional<QStringList> filePaths,
                      std::optional<QString> serverId, QWidget *parent = nullptr);
    ~DicomViewerWidget() override;

    // What the route opened the page with.
    const std::optional<QString> filePath;      // used only without filePaths
    const std::optional<QStringList> filePaths;  // non-empty: series mode
    const std::optional<QString> serverId;       // target of the presentation-state upload

    DicomViewerWidgetState *state() const { return m_state.get(); }

    // Refused while annotation or window/level mode is on.
    bool allowsSystemBack() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<DicomViewerWidgetState> m_state;
};
