#include "plugins/dcmtk_bridge/native/badge_facts.h"

#include "plugins/dcmtk_bridge/native/dicom_files.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "plugins/dcmtk_bridge/native/presentation_states.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

namespace {
// A reader thread runs below the UI thread: a scan of thousands of files
// would otherwise hold every core, and the UI thread wait out a reader's
// time slice (tens of ms) whenever it shares one. Linux's nice value is the
// thread's own, and is never raised again, so only the readers' own
// threads are lowered; elsewhere their pool starts them at a low priority.
void yieldToTheUi()
{
#ifdef Q_OS_LINUX
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const auto thread = id_t(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (errno == 0) setpriority(PRIO_PROCESS, thread, std::min(19, nice + 10));
#endif
}

// The readers of the plug-in's badge calls, apart from its CPU pool.
QThreadPool &readerPool()
{
    static QThreadPool pool;
    static const bool made = [] {
        pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        pool.setThreadPriority(QThread::LowPriority);
        return true;
    }();
    Q_UNUSED(made);
    return pool;
}
}  // namespace

QList<FileBadgeFacts> readBadgeFacts(const QStringList &filePaths, QThreadPool *pool)
{
    // Each reader takes the next file until none is left; the calling
    // thread only waits, so that every read runs on the pool's lowered
    // threads. What the readers share lives until the last of them lets
    // it go, which may be after the wait ends.
    QList<FileBadgeFacts> facts(filePaths.size());
    struct Reading {
        QStringList files;
        FileBadgeFacts *out;
        std::atomic<qsizetype> next{0};
        QSemaphore finished;
    };
    const auto reading = std::make_shared<Reading>();
    reading->files = filePaths;
    reading->out = facts.data();
    const int readers = int(std::min<qsizetype>(std::max(1, pool->maxThreadCount()), filePaths.size()));
    for (int r = 0; r < readers; ++r) {
        pool->start([reading] {
            yieldToTheUi();
            const qsizetype count = reading->files.size();
            for (qsizetype i = reading->next++; i < count; i = reading->next++)
                reading->out[i] = readBadgeFactsOf(reading->files.at(i));
            reading->finished.release();
        });
    }
    reading->finished.acquire(readers);
    return facts;
}

void registerBadgeFactsOperations(PluginHost &host)
{
    host.add(QStringLiteral("readBadgeFacts"), Pool::Cpu, [](const ChannelArgs &args) -> QVariant {
        const QStringList paths = textListArg(args, QStringLiteral("filePaths"));
        QVariantList out;
        out.reserve(paths.size());
        for (const FileBadgeFacts &f : readBadgeFacts(paths, &readerPool())) {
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
