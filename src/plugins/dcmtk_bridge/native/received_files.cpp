/*
 * Stores instances that peers send into a target folder, under names taken from their SOP Instance
 * UID. keepReceivedFile takes a file the receiver already wrote, checks its nesting, reads only
 * short values to find the UID, and renames it into place. writeReceivedInstance saves an
 * in-memory dataset to a ".part" file and renames that. Both get the final name from targetPath,
 * which resolves the folder and refuses any name that lands outside it, and both replace an
 * existing file of that name through moveInto. incomingPath names the file during reception, and
 * allTransferSyntaxes lists what the receivers accept.
 */
#include "plugins/dcmtk_bridge/native/received_files.h"

#include "plugins/dcmtk_bridge/native/nesting_guard.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/safe_path.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace dcmtk_plugin {

bool isValidUid(const QString &uid)
{
    return SafePath::isValidUid(uid);
}

QString fileStemForUid(const QString &uid)
{
    return SafePath::uidComponent(uid);
}

// Walks E_TransferSyntax in enum order from JPEG baseline to the last HEVC value, so its result
// follows that enum's layout.
QStringList allTransferSyntaxes()
{
    QStringList compressed, rest;
    for (int i = EXS_JPEGProcess1; i <= EXS_HEVCMain10ProfileLevel5_1; ++i) {
        const DcmXfer xfer{E_TransferSyntax(i)};
        // Deflated sits inside that range but is not compressed pixel data; it is added with the
        // uncompressed syntaxes below.
        if (i == EXS_DeflatedLittleEndianExplicit) continue;
        compressed << QString::fromLatin1(xfer.getXferID());
    }
    rest << QString::fromLatin1(UID_LittleEndianExplicitTransferSyntax)
         << QString::fromLatin1(UID_LittleEndianImplicitTransferSyntax)
         << QString::fromLatin1(UID_BigEndianExplicitTransferSyntax)
         << QString::fromLatin1(UID_DeflatedExplicitVRLittleEndianTransferSyntax);
    return compressed + rest;
}

namespace {

// The checked path "<stem>.dcm" in the folder for the instance's UID.
QString targetPath(const QString &folder, QString uid)
{
    // An instance with no UID at all still gets a unique name from a random UUID.
    if (uid.isEmpty()) uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Empty when the folder does not exist; the resolved form also follows symbolic links, so the
    // check below compares real locations.
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("The folder %1 does not exist").arg(folder));
    const QString path = QDir(canonicalFolder).filePath(fileStemForUid(uid) + QStringLiteral(".dcm"));
    // A stem holding a separator or ".." would change the parent directory of the path, so
    // anything whose resolved parent is not the folder itself is refused.
    if (QFileInfo(path).absoluteDir().canonicalPath() != canonicalFolder)
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Refusing to write outside ") + folder);
    return path;
}

// QFile::rename does not overwrite, so an earlier file of the same name is removed first; an
// instance received twice replaces the older copy.
void moveInto(const QString &from, const QString &path)
{
    QFile::remove(path);
    if (!QFile::rename(from, path)) {
        // On failure the source is removed too, so no temporary file stays behind.
        QFile::remove(from);
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Cannot write ") + path);
    }
}

QString instanceUidOf(DcmDataset &dataset, const QString &fallback)
{
    OFString raw;
    // The whole value: a backslash must not hide the rest of it.
    dataset.findAndGetOFStringArray(DCM_SOPInstanceUID, raw);
    // trimmed drops the space padding of the value; if nothing is left, the fallback UID given by
    // the caller is used.
    const QString uid = QString::fromLatin1(raw.c_str()).trimmed();
    return uid.isEmpty() ? fallback.trimmed() : uid;
}

}  // namespace

QString incomingPath(const QString &folder)
{
    // The UUID keeps concurrent receptions into one folder from sharing a name; the ".part" suffix
    // marks the file as unfinished.
    return QDir(folder).filePath(QStringLiteral(".incoming-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                 QStringLiteral(".part"));
}

QString keepReceivedFile(const QString &folder, const QString &receivedPath, const QString &fallbackInstanceUid)
{
    try {
        // The nesting check runs before any parsing, so a too-deep file is refused without being
        // loaded.
        nesting_guard::checkFile(receivedPath);
        DcmFileFormat file;
        // Long values (the pixels) stay on disk: only the UID is needed.
        const OFCondition cond = file.loadFile(OFFilename(QFile::encodeName(receivedPath).constData()), EXS_Unknown,
                                               EGL_noChange, 4096, ERM_fileOnly);
        if (cond.bad())
            throw PluginError(QStringLiteral("io-error"), QStringLiteral("The received instance cannot be read: %1")
                                                              .arg(QString::fromLocal8Bit(cond.text())));
        const QString path = targetPath(folder, instanceUidOf(*file.getDataset(), fallbackInstanceUid));
        moveInto(receivedPath, path);
        return path;
    } catch (...) {
        QFile::remove(receivedPath);
        throw;
    }
}

QString writeReceivedInstance(const QString &folder, std::unique_ptr<DcmDataset> dataset, const QString &transferSyntax,
                              const QString &fallbackInstanceUid)
{
    const QString path = targetPath(folder, instanceUidOf(*dataset, fallbackInstanceUid));
    // Order of choice: the syntax named by the caller, then the one the dataset was read in, then
    // explicit little endian. An empty or unknown UID string falls through to the next choice.
    E_TransferSyntax xfer = DcmXfer(transferSyntax.toLatin1().constData()).getXfer();
    if (xfer == EXS_Unknown) xfer = dataset->getOriginalXfer();
    if (xfer == EXS_Unknown) xfer = EXS_LittleEndianExplicit;

    const QString partial = path + QStringLiteral(".part");
    // The file takes the dataset over: no copy of the pixel data.
    DcmFileFormat file(dataset.release(), OFFalse);
    // Written to "<path>.part" first and renamed afterwards, so a failed write never leaves a
    // half-written file under the final name.
    const OFCondition cond = file.saveFile(QFile::encodeName(partial).constData(), xfer);
    if (cond.bad()) {
        QFile::remove(partial);
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Cannot write %1: %2")
                                                          .arg(path, QString::fromLocal8Bit(cond.text())));
    }
    moveInto(partial, path);
    return path;
}

}  // namespace dcmtk_plugin
