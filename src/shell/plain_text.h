#pragma once

#include <QLabel>

// A label for text that comes from outside (DICOM values, file names, server
// replies): always plain text, never rich text.
QLabel *plainLabel(const QString &text, QWidget *parent = nullptr);
// A tool tip of outside text: Qt reads a tip that looks like markup as rich
// text, so the text goes escaped inside markup of our own. Empty stays empty.
QString plainToolTip(const QString &text);
