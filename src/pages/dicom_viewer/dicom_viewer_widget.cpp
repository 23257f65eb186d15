#include "pages/dicom_viewer/dicom_viewer_widget.h"

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/viewer_layout.h"

DicomViewerWidget::DicomViewerWidget(std::optional<QString> filePath_, std::optional<QStringList> filePaths_,
                                     std::optional<QString> serverId_, QWidget *parent)
    : QWidget(parent), filePath(std::move(filePath_)), filePaths(std::move(filePaths_)), serverId(std::move(serverId_))
{
    setObjectName(QStringLiteral("dicomViewerPage"));
    m_state = std::make_unique<DicomViewerWidgetState>(this, DicomViewerRoute{filePath, filePaths, serverId});
    m_state->initState();
    m_state->build();
}

DicomViewerWidget::~DicomViewerWidget()
{
    // Released while the page's widgets still exist; coroutines that hold a
    // guard on the state see it gone afterwards.
    m_state->dispose();
    m_state.reset();
}

bool DicomViewerWidget::allowsSystemBack() const
{
    return m_state->allowsSystemBack();
}

void DicomViewerWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The app bar follows the width whatever the area shows.
    if (m_state) m_state->viewerLayout()._queueLayoutSync();
}
