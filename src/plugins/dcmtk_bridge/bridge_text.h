#pragma once

// The bridge's text replies (loadDicomFile, getDicomTag) carry a failed
// call in-band: the plug-in's message after "Error: ". The bridge writes
// that form and every caller reads it here, so the two cannot drift apart.

#include <QString>

namespace BridgeText {

// The text a failed text call returns.
QString failure(const QString &message);

// Whether a text reply is the form of a failed call.
bool isFailure(const QString &text);

// A getDicomTag value as an identifier: a failed read counts as absent,
// like the empty text.
QString tagValue(const QString &raw);

}  // namespace BridgeText
