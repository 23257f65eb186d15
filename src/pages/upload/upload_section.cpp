/*
 * Stores the page's context in each upload section and gives it a margin-free vertical column as
 * its layout.
 */
#include "pages/upload/upload_section.h"

#include <QVBoxLayout>

UploadSection::UploadSection(const UploadContext &context, QWidget *parent)
    : QWidget(parent), m_context(context), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
}
