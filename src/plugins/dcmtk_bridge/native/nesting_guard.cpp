/*
 * Walks the bytes of a DICOM data set with an explicit stack instead of recursion and reports how
 * deeply sequences nest. Reader serves bytes from memory, or from a file through a window of at
 * least 64 KiB that is refilled on demand. walk keeps a Frame for each open data set, sequence or
 * fragment list, and stops at the first thing it cannot parse, returning the deepest nesting seen
 * so far. checkFile reads the file meta header to pick the encoding and then walks the rest of the
 * file; checkDataset and fileIsShallow apply the same limit.
 */
#include "plugins/dcmtk_bridge/native/nesting_guard.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <QFile>

#include <cstring>
#include <vector>

namespace dcmtk_plugin::nesting_guard {

namespace {

constexpr quint32 undefinedLength = 0xFFFFFFFFu;
constexpr quint16 itemGroup = 0xFFFE;
constexpr quint16 itemTag = 0xE000, itemEnd = 0xE00D, sequenceEnd = 0xE0DD;

// Bytes of a data set in memory, or of a file read forward through a small
// window: mapping each file would cost more than the walk (every map and unmap
// stops all threads of the process).
class Reader {
public:
    Reader(const char *data, qint64 size) : _mem(reinterpret_cast<const uchar *>(data)), _size(size) {}
    Reader(QFile &file, qint64 offset, qint64 size) : _file(&file), _offset(offset), _size(size) {}

    // Whether n bytes are there at pos; later reads within them are valid.
    bool has(qint64 pos, qint64 n)
    {
        // Compares pos with _size - n, not pos + n with _size, so a huge n cannot overflow; n = 0
        // at pos = _size is allowed.
        if (pos < 0 || n < 0 || pos > _size - n) return false;
        // A memory reader needs only the bounds check; a file reader can reuse its window when the
        // range already lies inside it.
        if (_mem || (pos >= _windowStart && pos + n <= _windowStart + _window.size())) return true;
        if (!_file->seek(_offset + pos)) return false;
        // Replaces the window with at least 64 KiB read from pos, which invalidates bytes from
        // earlier reads, so each has() must come right before the reads it guards.
        _window = _file->read(qMax<qint64>(n, 64 * 1024));
        _windowStart = pos;
        // A short read near the end of the file still succeeds if n bytes arrived.
        return _window.size() >= n;
    }
    quint16 u16(qint64 pos, bool big) const
    {
        const uchar *p = at(pos);
        // Example: bytes 10 00 read as 0x0010 little endian and as 0x1000 big endian.
        return big ? quint16(p[0] << 8 | p[1]) : quint16(p[1] << 8 | p[0]);
    }
    quint32 u32(qint64 pos, bool big) const
    {
        // Big endian takes the first pair as the high half; little endian takes the second pair as
        // the high half.
        return big ? quint32(u16(pos, true)) << 16 | u16(pos + 2, true)
                   : quint32(u16(pos + 2, false)) << 16 | u16(pos, false);
    }
    bool isVr(qint64 pos, const char *vr) const { return at(pos)[0] == uchar(vr[0]) && at(pos)[1] == uchar(vr[1]); }
    bool looksLikeVr(qint64 pos) const
    {
        const uchar *p = at(pos);
        // Two upper-case ASCII letters at pos are taken as a VR, which decides between the
        // explicit and implicit header layouts.
        return p[0] >= 'A' && p[0] <= 'Z' && p[1] >= 'A' && p[1] <= 'Z';
    }
    QByteArray bytes(qint64 pos, qint64 n) const { return QByteArray(reinterpret_cast<const char *>(at(pos)), n); }
    qint64 size() const { return _size; }

private:
    const uchar *at(qint64 pos) const
    {
        // For a file, pos counts from the reader's offset and is translated into the current
        // window.
        return _mem ? _mem + pos : reinterpret_cast<const uchar *>(_window.constData()) + (pos - _windowStart);
    }

    const uchar *_mem = nullptr;
    QFile *_file = nullptr;
    qint64 _offset = 0;
    qint64 _size = 0;
    QByteArray _window;
    qint64 _windowStart = 0;
};

// One level of the walk: a data set (top level or an item), a sequence of
// items, or the fragments of encapsulated pixel data.
struct Frame {
    enum Kind { Dataset, Sequence, Fragments } kind;
    qint64 end;  // -1: undefined length, ends at its delimiter
    bool explicitVr;
};

bool longVr(Reader &r, qint64 pos)
{
    // These VRs carry two reserved bytes and a 4-byte length, which makes a 12-byte header instead
    // of 8.
    for (const char *vr : {"OB", "OW", "OF", "OD", "OL", "OV", "SQ", "UT", "UN", "UC", "UR", "SV", "UV"})
        if (r.isVr(pos, vr)) return true;
    return false;
}

}  // namespace

Encoding encodingOf(const QString &ts)
{
    Encoding e;
    // Only these three UIDs change the default; every other UID, compressed ones included, reads
    // as explicit little endian.
    if (ts == QLatin1String("1.2.840.10008.1.2")) e.explicitVr = false;
    if (ts == QLatin1String("1.2.840.10008.1.2.2")) e.bigEndian = true;
    if (ts == QLatin1String("1.2.840.10008.1.2.1.99")) e.deflated = true;
    return e;
}

namespace {

int walk(Reader &r, Encoding encoding, int stopAbove)
{
    // Deflated bytes cannot be walked, so they report depth 0.
    if (encoding.deflated) return 0;
    const qint64 size = r.size();
    const bool big = encoding.bigEndian;
    // The top frame ends at the data size, so reaching that size ends the walk.
    std::vector<Frame> stack{{Frame::Dataset, size, encoding.explicitVr}};
    int sequences = 0, deepest = 0;
    qint64 pos = 0;
    const auto pop = [&] {
        // Only sequence frames count toward depth; items and fragment lists do not.
        if (stack.back().kind == Frame::Sequence) --sequences;
        stack.pop_back();
    };
    while (!stack.empty()) {
        const Frame top = stack.back();
        // A frame with a defined length closes when pos reaches its end; frames of undefined
        // length wait for their delimiters.
        if (top.end >= 0 && pos >= top.end) {
            if (stack.size() == 1) break;
            pop();
            continue;
        }
        // With fewer than 8 bytes left, no tag and length can be read, so the walk stops with the
        // depth found so far.
        if (!r.has(pos, 8)) break;
        const quint16 group = r.u16(pos, big), element = r.u16(pos + 2, big);
        if (top.kind != Frame::Dataset) {
            // Inside a sequence only items and the sequence's end may come.
            if (group != itemGroup) break;
            const quint32 length = r.u32(pos + 4, big);
            pos += 8;
            if (element == sequenceEnd) {
                pop();
            } else if (element == itemTag) {
                if (top.kind == Frame::Fragments) {
                    if (length == undefinedLength) break;
                    // Fragments are skipped by their length; a fragment of undefined length cannot
                    // be skipped and ends the walk.
                    pos += length;
                } else {
                    // Each item opens a data set frame in the sequence's VR mode, ending at its
                    // length or at an item delimiter.
                    stack.push_back({Frame::Dataset, length == undefinedLength ? -1 : pos + length, top.explicitVr});
                }
            } else {
                break;
            }
            continue;
        }
        if (group == itemGroup) {
            pos += 8;
            // An item delimiter closes the current item; any other FFFE tag at data set level is
            // stepped over as 8 bytes.
            if (element == itemEnd && stack.size() > 1) pop();
            continue;
        }
        quint32 length = 0;
        bool sequence = false, fragments = false, implicitInside = !top.explicitVr;
        // The meta header is explicit VR little endian whatever follows it.
        const bool explicitHere = top.explicitVr || group == 0x0002;
        // Group 0002 stays little endian even when the rest of the data is explicit big endian.
        const bool bigHere = big && group != 0x0002;
        if (explicitHere && r.looksLikeVr(pos + 4)) {
            if (longVr(r, pos + 4)) {
                if (!r.has(pos, 12)) break;
                length = r.u32(pos + 8, bigHere);
                sequence = r.isVr(pos + 4, "SQ");
                // DCMTK reads an UN of undefined length as an implicit little endian sequence.
                if (r.isVr(pos + 4, "UN") && length == undefinedLength) sequence = implicitInside = true;
                // A non-sequence long VR of undefined length is encapsulated pixel data, so its
                // fragments are walked as a fragment list.
                fragments = !sequence && length == undefinedLength;
                pos += 12;
            } else {
                // Short VRs carry a 2-byte length right after the VR.
                length = r.u16(pos + 6, bigHere);
                pos += 8;
            }
        } else {
            length = r.u32(pos + 4, bigHere);
            pos += 8;
            // Without VRs a sequence is known by its items; count it as one.
            const bool startsWithItem = r.has(pos, 4) && r.u16(pos, big) == itemGroup && r.u16(pos + 2, big) == itemTag;
            // Undefined length means a sequence unless the tag is Pixel Data (7FE0,0010), where it
            // means fragments; a defined length counts as a sequence only when its value starts
            // with an item tag.
            sequence = length == undefinedLength ? !(group == 0x7FE0 && element == 0x0010) : startsWithItem;
            fragments = length == undefinedLength && !sequence;
        }
        if (sequence || fragments) {
            // Depth is counted when a sequence opens: with stopAbove 64, opening the 65th nested
            // sequence returns 65 without reading further.
            if (sequence && ++sequences > deepest) deepest = sequences;
            if (deepest > stopAbove) return deepest;
            stack.push_back({sequence ? Frame::Sequence : Frame::Fragments,
                             length == undefinedLength ? -1 : pos + length, !implicitInside});
            continue;
        }
        // An ordinary element of undefined length cannot be skipped, so the walk stops.
        if (length == undefinedLength) break;
        pos += length;
    }
    return deepest;
}

[[noreturn]] void refuse(const QString &what)
{
    throw PluginError(QStringLiteral("too-deep"), QStringLiteral("%1 nests sequences more than %2 levels deep; it is refused")
                                                      .arg(what)
                                                      .arg(maxDepth));
}

}  // namespace

int deepestNesting(const char *data, qint64 size, Encoding encoding, int stopAbove)
{
    Reader r(data, size);
    return walk(r, encoding, stopAbove);
}

void checkDataset(const char *data, qint64 size, Encoding encoding, const QString &what)
{
    // Uses the default stopAbove of maxDepth, so the walk ends as soon as the depth passes the
    // limit.
    if (deepestNesting(data, size, encoding) > maxDepth) refuse(what);
}

void checkFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;  // the reader reports what is wrong
    const qint64 size = file.size();
    Reader head(file, 0, size);
    qint64 start = 0;
    Encoding encoding;
    // A meta header follows a 128-byte preamble and the four bytes DICM.
    if (head.has(128, 4) && head.bytes(128, 4) == "DICM") {
        // The meta header (group 0002, explicit little endian) names the transfer syntax.
        qint64 pos = 132;
        // Meta elements are read while the group is 0002; the first element of another group marks
        // where the data set starts.
        while (head.has(pos, 8) && head.u16(pos, false) == 0x0002) {
            const quint16 element = head.u16(pos + 2, false);
            quint32 length;
            qint64 value;
            if (longVr(head, pos + 4)) {
                if (!head.has(pos, 12)) break;
                length = head.u32(pos + 8, false);
                value = pos + 12;
            } else {
                length = head.u16(pos + 6, false);
                value = pos + 8;
            }
            if (element == 0x0010 && head.has(value, length)) {
                QByteArray uid = head.bytes(value, length);
                while (uid.endsWith('\0') || uid.endsWith(' ')) uid.chop(1);
                encoding = encodingOf(QString::fromLatin1(uid));
            }
            // A bad length can move pos past the end of the file; the start >= size test below
            // then skips the walk.
            pos = value + length;
        }
        start = pos;
    } else if (head.has(0, 6)) {
        // No meta header: DCMTK guesses the encoding too.
        encoding.explicitVr = head.looksLikeVr(4);
    }
    if (start >= size) return;
    Reader body(file, start, size - start);
    // The body reader counts positions from start, so offsets inside the walk are relative to the
    // data set.
    if (walk(body, encoding, maxDepth) > maxDepth) refuse(QStringLiteral("The file ") + path);
}

bool fileIsShallow(const QString &path)
{
    try {
        // A file that cannot be opened counts as shallow, because checkFile returns without
        // throwing.
        checkFile(path);
        return true;
    } catch (const PluginError &) {
        return false;
    }
}

}  // namespace dcmtk_plugin::nesting_guard
