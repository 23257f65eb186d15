#include "plugins/dcmtk_bridge/native/received_files.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

namespace dcmtk_plugin {

bool isValidUid(const QString &uid)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return uid.size() <= 64 && pattern.match(uid).hasMatch();
}

QString fileStemForUid(const QString &uid)
{
    if (isValidUid(uid)) return uid;
    return QStringLiteral("uid_") +
           QString::fromLatin1(QCryptographicHash::hash(uid.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QStringList allTransferSyntaxes()
{
    QStringList compressed, rest;
    for (int i = EXS_JPEGProcess1; i <= EXS_HEVCMain10ProfileLevel5_1; ++i) {
        const DcmXfer xfer{E_TransferSyntax(i)};
        if (i == EXS_DeflatedLittleEndianExplicit) continue;
        compressed << QString::fromLatin1(xfer.getXferID());
    }
    rest << QString::fromLatin1(UID_LittleEndianExplicitTransferSyntax)
         << QString::fromLatin1(UID_LittleEndianImplicitTransferSyntax)
         << QString::fromLatin1(UID_BigEndianExplicitTransferSyntax)
         << QString::fromLatin1(UID_DeflatedExplicitVRLittleEndianTransferSyntax);
    return compressed + rest;
}

QString writeReceivedInstance(const QString &folder, std::unique_ptr<DcmDataset> dataset, const QString &transferSyntax,
                              const QString &fallbackInstanceUid)
{
    OFString raw;
    // The whole value: a backslash must not hide the rest of it.
    dataset->findAndGetOFStringArray(DCM_SOPInstanceUID, raw);
    QString uid = QString::fromLatin1(raw.c_str()).trimmed();
    if (uid.isEmpty()) uid = fallbackInstanceUid.trimmed();
    if (uid.isEmpty()) uid = QUuid::createUuid().toString(QUuid::WithoutBraces);

    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalFolder.isEmpty())
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("The folder %1 does not exist").arg(folder));
    const QString path = QDir(canonicalFolder).filePath(fileStemForUid(uid) + QStringLiteral(".dcm"));
    if (QFileInfo(path).absoluteDir().canonicalPath() != canonicalFolder)
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Refusing to write outside ") + folder);

    E_TransferSyntax xfer = DcmXfer(transferSyntax.toLatin1().constData()).getXfer();
    if (xfer == EXS_Unknown) xfer = dataset->getOriginalXfer();
    if (xfer == EXS_Unknown) xfer = EXS_LittleEndianExplicit;

    const QString partial = path + QStringLiteral(".part");
    // The file takes the dataset over: no copy of the pixel data.
    DcmFileFormat file(dataset.release(), OFFalse);
    const OFCondition cond = file.saveFile(QFile::encodeName(partial).constData(), xfer);
    if (cond.bad()) {
        QFile::remove(partial);
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Cannot write %1: %2")
                                                          .arg(path, QString::fromLocal8Bit(cond.text())));
    }
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw PluginError(QStringLiteral("io-error"), QStringLiteral("Cannot write ") + path);
    }
    return path;
}

}  // namespace dcmtk_plugin
