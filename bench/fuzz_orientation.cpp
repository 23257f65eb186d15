// libFuzzer target over the two bounded picture parsers: the EXIF orientation
// reader and the APP15 marks scan (with the marks it finds turned into
// annotations). Built only with clang; run by bench/run_fuzz.sh.

#include "services/image_orientation.h"
#include "services/orvanta_annotations.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

void parse(const QByteArray &bytes)
{
    ImageOrientation::orientationOf(bytes);
    if (const auto payload = OrvantaAnnotations::_parseSegment(bytes))
        OrvantaAnnotations::toAnnotations(*payload, QSizeF(640, 480), QStringLiteral("1.2.3"), std::nullopt);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Raw views of exactly sized buffers, so any read past the end is caught.
    parse(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));

    // The same bytes behind a start-of-image marker reach the segment walks sooner.
    std::vector<char> jpeg(size + 2);
    jpeg[0] = char(0xFF);
    jpeg[1] = char(0xD8);
    if (size) std::memcpy(jpeg.data() + 2, data, size);
    parse(QByteArray::fromRawData(jpeg.data(), qsizetype(jpeg.size())));
    return 0;
}
