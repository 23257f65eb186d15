/*
 * Holds a QTransform and emits valueChanged only when a different value is set.
 */
#include "pages/dicom_viewer/transformation_controller.h"

void TransformationController::setValue(const QTransform &value)
{
    if (value == m_value) return;
    m_value = value;
    Q_EMIT valueChanged();
}
