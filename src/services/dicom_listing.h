#pragma once

// Reading the plug-in's attribute listing (loadDicomFile's text): the keys
// callers read are written first, unindented, one "KEY: value" a line, so a
// key is found only at the start of a line and a value nested in a sequence
// (indented) is never taken.

#include <QString>

#include <optional>

namespace DicomListing {

// The trimmed value of the line "KEY: value"; none when absent or empty.
std::optional<QString> value(const QString &listing, QStringView key);

}  // namespace DicomListing
