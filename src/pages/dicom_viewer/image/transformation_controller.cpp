/*
 * Holds the view matrix; signals only when a new value differs.
 */
#include "pages/dicom_viewer/image/transformation_controller.h"

void TransformationController::setValue(const QTransform &value)
{
    if (value == m_value) return;
    m_value = value;
    Q_EMIT valueChanged();
}
