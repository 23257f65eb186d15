/*
 * Opens DICOM files with DCMTK and turns their contents into text for the plug-in's channel.
 * loadDicom checks the path, sniffs the first bytes and parses the file with large values left on
 * disk; loadDicomFile, getDicomTag and the frame renderer all start from it. elementText is the
 * single point where a value becomes text: describeItem applies it to every element, nested
 * sequences included, and attributeText to one. The limits at the top keep long binary values,
 * long numeric lists and long texts down to a summary. saveDicom writes through a temporary file
 * beside the target, and newUid builds UIDs from UUIDs.
 */
#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/nesting_guard.h"

#include "plugins/dcmtk_bridge/native/dcmtk_setup.h"
#include "plugins/dcmtk_bridge/native/frame_renderer.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>
#include <QTemporaryFile>
#include <QUuid>

#include <cstdio>

namespace dcmtk_plugin {

namespace {

// Values above this many bytes are read from disk only when asked for.
constexpr Uint32 lazyReadLength = 4096;
// Binary and numeric values above these sizes are summarised, not listed.
constexpr Uint32 maxListedBinaryBytes = 64;
// Counted in values, not bytes: a numeric element with 33 or more values, such as a 40-entry US
// table, prints as "<40 values>".
constexpr unsigned long maxListedNumbers = 32;
// Texts above this many characters are cut in the description.
constexpr qsizetype maxShownTextLength = 16384;

QString textOf(const OFString &value)
{
    // Values are UTF-8 after the character-set conversion; a file whose set
    // could not be converted is most often Latin-1.
    const QByteArray bytes(value.c_str(), qsizetype(value.size()));
    // A stateful decoder, so hasError reports an invalid sequence anywhere in the value; on error
    // the bytes are re-read as Latin-1, which maps every byte to a character and so cannot fail.
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes);
}

// A file that is DICOM has the "DICM" mark after its preamble, or (old files
// without meta information) begins with an element of group 0002 or 0008 in
// either byte order.
bool looksLikeDicom(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // 128 bytes of preamble plus the four-byte mark; a shorter file can still pass the group test
    // below.
    const QByteArray head = file.read(132);
    if (head.size() >= 132 && head.mid(128, 4) == "DICM") return true;
    // Fewer than 8 bytes cannot hold even one element header, so the group test is skipped.
    if (head.size() < 8) return false;
    const auto *b = reinterpret_cast<const unsigned char *>(head.constData());
    // The first two bytes are read as a group number both ways. Bytes 08 00 give little 0x0008 and
    // big 0x0800, so the little-endian reading accepts them; any group from 0x0002 through 0x0008
    // passes.
    const unsigned little = unsigned(b[0]) | (unsigned(b[1]) << 8);
    const unsigned big = (unsigned(b[0]) << 8) | unsigned(b[1]);
    return (little >= 0x0002 && little <= 0x0008) || (big >= 0x0002 && big <= 0x0008);
}

// VRs whose value is raw bytes, including unknown VRs and DCMTK's internal pixel and ambiguous
// ones; elementText summarises these by length when long.
bool isBinaryVr(DcmEVR vr)
{
    switch (vr) {
    case EVR_OB: case EVR_OW: case EVR_OF: case EVR_OD: case EVR_OL: case EVR_OV: case EVR_UN:
    case EVR_ox: case EVR_px: case EVR_pixelSQ: case EVR_UNKNOWN: case EVR_UNKNOWN2B:
        return true;
    default:
        return false;
    }
}

// VRs whose values are binary numbers, including DCMTK's internal ambiguous ones; elementText caps
// these by value count rather than by byte length.
bool isNumberVr(DcmEVR vr)
{
    switch (vr) {
    case EVR_US: case EVR_SS: case EVR_UL: case EVR_SL: case EVR_FL: case EVR_FD: case EVR_AT:
    case EVR_UV: case EVR_SV: case EVR_xs: case EVR_lt:
        return true;
    default:
        return false;
    }
}

QString keywordOf(DcmElement *element)
{
    DcmTag tag = element->getTag();
    // A tag missing from the data dictionary comes back with DCMTK's error placeholder name, so it
    // is shown by its (gggg,eeee) number instead, which keeps private tags distinct.
    const char *name = tag.getTagName();
    if (!name || QLatin1String(name) == QLatin1String(DcmTag_ERROR_TagName))
        return QString::fromLatin1(tag.toString().c_str());
    return QString::fromLatin1(name);
}

// Control characters (line breaks of a comment, say) would break the
// one-attribute-a-line layout that callers read.
QString oneLine(QString text)
{
    // Replaces each control character in place, so the length stays the same before the cut below.
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    // Example: a 20000-character text keeps its first 16384 characters, followed by " ... (20000
    // characters)"; the count is the length before cutting.
    if (text.size() > maxShownTextLength)
        text = text.left(maxShownTextLength) + QStringLiteral(" ... (%1 characters)").arg(text.size());
    return text;
}

// Appends one line per element of item, indented two spaces per depth level. A sequence gets a
// summary line and then an "Item n:" line per item, counted from 1, and the item's elements
// recurse at depth + 2. From depth 0 this puts the sequence at column 0, "Item 1:" at column 2 and
// its elements at column 4.
void describeItem(DcmItem *item, int depth, QStringList &lines)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    const unsigned long count = item->card();
    for (unsigned long i = 0; i < count; ++i) {
        DcmElement *element = item->getElement(i);
        if (!element) continue;
        const QString keyword = keywordOf(element);
        // Sequences are expanded item by item here; every other element becomes one line through
        // elementText and oneLine.
        if (element->ident() == EVR_SQ) {
            auto *sequence = static_cast<DcmSequenceOfItems *>(element);
            const unsigned long items = sequence->card();
            lines << indent + keyword + QStringLiteral(": <sequence of %1 item%2>").arg(items).arg(items == 1 ? "" : "s");
            for (unsigned long j = 0; j < items; ++j) {
                lines << indent + QStringLiteral("  Item %1:").arg(j + 1);
                describeItem(sequence->getItem(j), depth + 2, lines);
            }
            continue;
        }
        lines << indent + keyword + QStringLiteral(": ") + oneLine(elementText(element));
    }
}

// Looks up a top-level value for the summary block: group 0002 keys live in the meta information
// and all others in the dataset. OFFalse keeps the search out of nested sequences, so a key that
// occurs only inside a sequence yields an empty string and is left out.
QString headValue(DcmFileFormat &file, const DcmTagKey &key)
{
    DcmElement *element = nullptr;
    DcmItem *where = key.getGroup() == 0x0002 ? static_cast<DcmItem *>(file.getMetaInfo())
                                              : static_cast<DcmItem *>(file.getDataset());
    // Trimmed because DICOM pads string values to an even length, usually with a trailing space.
    if (where && where->findAndGetElement(key, element, OFFalse).good() && element)
        return oneLine(elementText(element)).trimmed();
    return {};
}

// The transfer syntax the file is in: the meta information's, else the one
// DCMTK detected while reading a file without meta information.
QString transferSyntaxOf(DcmFileFormat &file)
{
    OFString uid;
    if (file.getMetaInfo() && file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).good() &&
        !uid.empty())
        return textOf(uid).trimmed();
    // getOriginalXfer is the syntax the parser detected, used when the meta information has no
    // UID; EXS_Unknown gives an empty string, which callers treat as no syntax.
    const E_TransferSyntax xfer = file.getDataset()->getOriginalXfer();
    if (xfer == EXS_Unknown) return {};
    return QString::fromLatin1(DcmXfer(xfer).getXferID());
}

}  // namespace

std::unique_ptr<DcmFileFormat> loadDicom(const QString &filePath)
{
    // Set-up comes first because this may be the process's first use of DCMTK.
    ensureDcmtkReady();
    const QFileInfo info(filePath);
    // Each failed check has its own error code: a missing path, then a path that is not a regular
    // readable file, then a failed byte sniff, all before DCMTK reads the file.
    if (filePath.isEmpty() || !info.exists())
        throw PluginError(QStringLiteral("not-found"), QStringLiteral("File not found: ") + filePath);
    if (!info.isFile() || !info.isReadable())
        throw PluginError(QStringLiteral("unreadable"), QStringLiteral("Not a readable file: ") + filePath);
    if (!looksLikeDicom(filePath))
        throw PluginError(QStringLiteral("not-dicom"), QStringLiteral("Not a DICOM file: ") + filePath);
    nesting_guard::checkFile(filePath);
    auto file = std::make_unique<DcmFileFormat>();
    // EXS_Unknown with ERM_autoDetect accepts files with or without meta information and detects
    // the syntax; EGL_noChange keeps group lengths as stored. Values longer than lazyReadLength
    // are not loaded now, so the returned object reads them from the file when they are first
    // used.
    const OFCondition cond = file->loadFile(OFFilename(QFile::encodeName(filePath).constData()), EXS_Unknown,
                                            EGL_noChange, lazyReadLength, ERM_autoDetect);
    if (cond.bad())
        throw PluginError(QStringLiteral("unreadable"),
                          QStringLiteral("The DICOM file is truncated or damaged (%1): %2")
                              .arg(QString::fromLatin1(cond.text()), filePath));
    // A file that parses but yields no elements is reported as "not-dicom", the same code as a
    // failed sniff.
    if (file->getDataset()->card() == 0)
        throw PluginError(QStringLiteral("not-dicom"), QStringLiteral("The DICOM file holds no attributes: ") + filePath);
    // Texts become UTF-8 whatever the Specific Character Set; a set DCMTK
    // cannot convert leaves the values as stored (read as Latin-1 then).
    (void)file->convertToUTF8();
    return file;
}

QString elementText(DcmElement *element)
{
    // Decides by tag, VR and length field before reading any value, so large values left on disk
    // by the lazy load are summarised without being loaded.
    const DcmEVR vr = element->ident();
    const Uint32 length = element->getLengthField();
    if (element->getTag() == DCM_PixelData || vr == EVR_pixelSQ) {
        // Undefined length marks encapsulated (compressed) fragments, whose total size is not
        // known from the length field.
        if (length == DCM_UndefinedLength) return QStringLiteral("<encapsulated pixel data>");
        return QStringLiteral("<pixel data, %1 bytes>").arg(length);
    }
    if (isBinaryVr(vr)) {
        // Example: a 200-byte OB value shows as "<binary data, 200 bytes>" while a 40-byte one is
        // listed in full; an undefined-length value reports 0 bytes.
        if (length == DCM_UndefinedLength || length > maxListedBinaryBytes)
            return QStringLiteral("<binary data, %1 bytes>").arg(length == DCM_UndefinedLength ? 0 : length);
    } else if (isNumberVr(vr)) {
        const unsigned long vm = element->getVM();
        if (vm > maxListedNumbers) return QStringLiteral("<%1 values>").arg(vm);
    }
    OFString value;
    // getOFStringArray joins multiple values with backslashes; a failure gives an empty string,
    // not an error.
    if (element->getOFStringArray(value).bad()) return {};
    return textOf(value);
}

void saveDicom(DcmFileFormat &file, const QString &outputPath, int transferSyntax)
{
    // Checks the target before writing anything: a missing file name (an empty path or one ending
    // in a separator), a missing parent folder, or a folder already at the path.
    const QFileInfo target(outputPath);
    if (outputPath.isEmpty() || target.fileName().isEmpty())
        throw PluginError(QStringLiteral("bad-output"), QStringLiteral("No output file given"));
    if (!target.absoluteDir().exists())
        throw PluginError(QStringLiteral("bad-output"),
                          QStringLiteral("The output folder does not exist: ") + target.absolutePath());
    if (target.isDir())
        throw PluginError(QStringLiteral("bad-output"), QStringLiteral("The output path is a folder: ") + outputPath);
    // The temporary file sits in the target folder so the final rename stays on one file system.
    // QTemporaryFile fills the XXXXXX with a unique suffix and by default deletes its file when it
    // goes out of scope, so a throw before the rename leaves nothing behind.
    QTemporaryFile part(target.absoluteDir().filePath(QStringLiteral(".velmora_XXXXXX.part")));
    if (!part.open())
        throw PluginError(QStringLiteral("bad-output"),
                          QStringLiteral("Cannot write into the output folder: ") + target.absolutePath());
    // Closed at once: only its unique name is needed, and DCMTK opens and writes that path itself.
    part.close();
    const QByteArray partName = QFile::encodeName(part.fileName());
    // saveFile encodes the dataset in the given transfer syntax and writes meta information to
    // match.
    const OFCondition cond = file.saveFile(partName.constData(), E_TransferSyntax(transferSyntax));
    if (cond.bad())
        throw PluginError(QStringLiteral("bad-output"),
                          QStringLiteral("Cannot write %1: %2").arg(outputPath, QString::fromLatin1(cond.text())));
    // rename() replaces an existing file in one step where the system can.
    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    // When std::rename fails, the old target is removed and Qt's rename, which refuses to
    // overwrite an existing file, is tried; between those two steps no file exists at the target.
    if (std::rename(partName.constData(), targetName.constData()) != 0) {
        QFile::remove(target.absoluteFilePath());
        if (!QFile::rename(part.fileName(), target.absoluteFilePath()))
            throw PluginError(QStringLiteral("bad-output"), QStringLiteral("Cannot write ") + outputPath);
    }
    // The temporary file was private to us; the result is an ordinary file.
    QFile::setPermissions(target.absoluteFilePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                         QFile::ReadOther);
}

QString newUid()
{
    // "2.25." and the UUID as one decimal number: unique without a root of
    // someone else's.
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    // The 16 bytes of the RFC 4122 form are folded into one 128-bit integer with the first byte
    // most significant.
    unsigned __int128 value = 0;
    for (const char b : bytes) value = (value << 8) | static_cast<unsigned char>(b);
    QByteArray digits;
    // do/while, so even zero yields one digit. Each step prepends the last decimal digit: 1234
    // gives 4, 34, 234, 1234. At most 39 digits come out, so the UID is at most 44 characters,
    // within DICOM's 64.
    do {
        digits.prepend(char('0' + int(value % 10)));
        value /= 10;
    } while (value != 0);
    return QStringLiteral("2.25.") + QString::fromLatin1(digits);
}

QString loadDicomFile(const QString &filePath)
{
    std::unique_ptr<DcmFileFormat> file = loadDicom(filePath);
    QStringList lines;
    // The keys callers read come first and unindented, so a line-anchored
    // match finds the file's own value before any nested one.
    const QString xfer = transferSyntaxOf(*file);
    // Taken from transferSyntaxOf, so a file without meta information still reports its syntax at
    // the top.
    if (!xfer.isEmpty()) lines << QStringLiteral("TransferSyntaxUID: ") + xfer;
    const struct {
        const char *keyword;
        DcmTagKey key;
    } head[] = {{"SOPClassUID", DCM_SOPClassUID},
                {"SOPInstanceUID", DCM_SOPInstanceUID},
                {"StudyInstanceUID", DCM_StudyInstanceUID},
                {"SeriesInstanceUID", DCM_SeriesInstanceUID},
                {"Modality", DCM_Modality},
                {"PixelSpacing", DCM_PixelSpacing},
                {"ImagerPixelSpacing", DCM_ImagerPixelSpacing},
                {"NumberOfFrames", DCM_NumberOfFrames}};
    // Missing or empty keys are left out rather than printed with no value; the same elements
    // appear again in the full listing under DCMTK's keyword.
    for (const auto &h : head) {
        const QString value = headValue(*file, h.key);
        if (!value.isEmpty()) lines << QLatin1String(h.keyword) + QStringLiteral(": ") + value;
    }
    // The empty line separates the summary from the full listing, which gives the meta information
    // first and then the dataset.
    lines << QString();
    if (file->getMetaInfo()) describeItem(file->getMetaInfo(), 0, lines);
    describeItem(file->getDataset(), 0, lines);
    // Ends with a newline so that every line, the last included, is terminated.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString getDicomTag(const QString &filePath, const QString &tagName)
{
    // Set-up comes before the keyword lookup, which needs the data dictionary.
    ensureDcmtkReady();
    DcmTag tag;
    // Keywords are matched after trimming, so " Modality " finds (0008,0060). An unknown keyword
    // fails before the file is opened.
    if (tagName.trimmed().isEmpty() ||
        DcmTag::findTagFromName(tagName.trimmed().toLatin1().constData(), tag).bad())
        throw PluginError(QStringLiteral("bad-args"), QStringLiteral("Unknown DICOM keyword: ") + tagName);
    std::unique_ptr<DcmFileFormat> file = loadDicom(filePath);
    // Transfer Syntax UID goes through transferSyntaxOf, so a file without meta information still
    // answers with the detected syntax.
    if (tag.getXTag() == DCM_TransferSyntaxUID) return transferSyntaxOf(*file);
    return attributeText(*file, tag.getXTag());
}

QString attributeText(DcmFileFormat &file, const DcmTagKey &key)
{
    // Uses the same placement rule as the head values: group 0002 from the meta information, else
    // the dataset, top level only. A missing element gives an empty string.
    DcmItem *where = key.getGroup() == 0x0002 ? static_cast<DcmItem *>(file.getMetaInfo())
                                              : static_cast<DcmItem *>(file.getDataset());
    DcmElement *element = nullptr;
    if (!where || where->findAndGetElement(key, element, OFFalse).bad() || !element) return {};
    // A sequence answers with its item count, e.g. "<sequence of 1 item>" or "<sequence of 3
    // items>".
    if (element->ident() == EVR_SQ) {
        const unsigned long items = static_cast<DcmSequenceOfItems *>(element)->card();
        return QStringLiteral("<sequence of %1 item%2>").arg(items).arg(items == 1 ? "" : "s");
    }
    return elementText(element).trimmed();
}

void registerFileOperations(PluginHost &host)
{
    // Each lambda reads its named arguments with textArg and returns the function's result as the
    // reply value; extractImage reads its own arguments.
    host.add(QStringLiteral("loadDicomFile"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        return loadDicomFile(textArg(args, QStringLiteral("filePath")));
    });
    host.add(QStringLiteral("getDicomTag"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        return getDicomTag(textArg(args, QStringLiteral("filePath")), textArg(args, QStringLiteral("tagName")));
    });
    host.add(QStringLiteral("extractImage"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        return extractImage(args);
    });
}

}  // namespace dcmtk_plugin
