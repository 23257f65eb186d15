#pragma once

// DCMTK's parser recurses once per nested sequence, so data nested deep
// enough ends the process on a stack overflow. These checks walk the raw
// bytes without recursion and refuse such data before DCMTK reads it. Real
// objects nest fewer than ten levels.

#include <QByteArray>
#include <QString>

namespace dcmtk_plugin {

namespace nesting_guard {

constexpr int maxDepth = 64;

struct Encoding {
    bool explicitVr = true;
    bool bigEndian = false;
    bool deflated = false;  // not scanned: DCMTK inflates it first
};

// The encoding of a transfer syntax UID; unknown ones read as explicit little endian.
Encoding encodingOf(const QString &transferSyntaxUid);

// The deepest sequence nesting in a data set's bytes, counting stops once it
// passes `stopAbove`. Malformed bytes end the walk; DCMTK reports them later.
int deepestNesting(const char *data, qint64 size, Encoding encoding, int stopAbove = maxDepth);

// Throws PluginError("too-deep") when the data set nests deeper than maxDepth.
void checkDataset(const char *data, qint64 size, Encoding encoding, const QString &what);
// The same for a file (preamble and meta header or a bare data set).
void checkFile(const QString &path);
// The same as a test, for readers that skip what they cannot read.
bool fileIsShallow(const QString &path);

}  // namespace nesting_guard

}  // namespace dcmtk_plugin
