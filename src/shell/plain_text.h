#pragma once

#include <QLabel>

// A label for text that comes from outside (DICOM values, file names, server
// replies): always plain text, never rich text.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);
