#include "plugins/dcmtk_bridge/native/badge_facts.h"

#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QVariantList>
#include <QVariantMap>
#include <QtConcurrent/QtConcurrentMap>

#include <exception>

namespace dcmtk_plugin {

FileBadgeFacts readBadgeFactsOf(const QString &filePath)
{
    FileBadgeFacts facts;
    facts.filePath = filePath;
    try {
        std::unique_ptr<DcmFileFormat> file = loadDicom(filePath);
        facts.sopClassUid = attributeText(*file, DCM_SOPClassUID);
        facts.sopInstanceUid = attributeText(*file, DCM_SOPInstanceUID);
        if (facts.sopClassUid == QLatin1String(UID_GrayscaleSoftcopyPresentationStateStorage))
            facts.referencedSopInstanceUid = referencedImageOf(*file);
    } catch (const PluginError &e) {
        facts = FileBadgeFacts{filePath, e.message(), {}, {}, {}};
    } catch (const std::exception &e) {
        // One bad file must not cost the others their answer.
        facts = FileBadgeFacts{filePath, QString::fromUtf8(e.what()), {}, {}, {}};
    }
    return facts;
}

QList<FileBadgeFacts> readBadgeFacts(const QStringList &filePaths, QThreadPool *pool)
{
    return QtConcurrent::blockingMapped<QList<FileBadgeFacts>>(pool, filePaths, readBadgeFactsOf);
}

void registerBadgeFactsOperations(PluginHost &host)
{
    host.add(QStringLiteral("readBadgeFacts"), Pool::Cpu, [&host](const ChannelArgs &args) -> QVariant {
        const QStringList paths = textListArg(args, QStringLiteral("filePaths"));
        QVariantList out;
        out.reserve(paths.size());
        for (const FileBadgeFacts &f : readBadgeFacts(paths, host.pool(Pool::Cpu))) {
            QVariantMap entry{{QStringLiteral("filePath"), f.filePath}};
            if (f.error) {
                entry.insert(QStringLiteral("error"), *f.error);
            } else {
                entry.insert(QStringLiteral("sopClassUID"), f.sopClassUid);
                entry.insert(QStringLiteral("sopInstanceUID"), f.sopInstanceUid);
                if (f.referencedSopInstanceUid)
                    entry.insert(QStringLiteral("referencedSOPInstanceUID"), *f.referencedSopInstanceUid);
            }
            out << entry;
        }
        return out;
    });
}

}  // namespace dcmtk_plugin
