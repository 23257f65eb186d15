/*
 * Sends files to a peer by C-STORE, grouped into associations. storeFiles inspects each file's SOP
 * class and transfer syntax and uses ContextPlan to count presentation contexts per batch,
 * starting a new batch when the next file would go past 128. sendBatch proposes a batch's
 * contexts, opens one association, and sends each file over the best accepted context. Every
 * failure, in inspection, negotiation or sending, ends up as one count and one "name: reason"
 * entry in the shared StoreOutcome.
 */
#include "plugins/dcmtk_bridge/native/store.h"
#include "plugins/dcmtk_bridge/native/nesting_guard.h"

#include "plugins/dcmtk_bridge/native/plugin_host.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcmetinf.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmdata/dcxfer.h"
#include "dcmtk/dcmnet/diutil.h"

#include <QFile>
#include <QFileInfo>

#include <map>
#include <utility>
#include <vector>

namespace dcmtk_plugin {

QString StoreOutcome::errorMessage() const
{
    if (failures.isEmpty()) return {};
    // Enough names to act on without flooding a message box.
    constexpr int shown = 5;
    // Example: 7 failures out of 20 files gives "7 of 20 files not stored: a; b; c; d; e; and 2
    // more". Every failCount increment in this file adds one entry, so the two numbers agree.
    QString text = QStringLiteral("%1 of %2 files not stored: ").arg(failCount).arg(successCount + failCount);
    text += failures.mid(0, shown).join(QStringLiteral("; "));
    if (failures.size() > shown) text += QStringLiteral("; and %1 more").arg(failures.size() - shown);
    return text;
}

QVariantMap StoreOutcome::toReply() const
{
    QVariantMap reply;
    reply.insert(QStringLiteral("successCount"), successCount);
    reply.insert(QStringLiteral("failCount"), failCount);
    reply.insert(QStringLiteral("errorMessage"), errorMessage());
    return reply;
}

namespace {

struct FileToSend {
    QString path;
    QString sopClass;
    QString transferSyntax;
};

bool isUncompressed(const QString &ts)
{
    return uncompressedTransferSyntaxes().contains(ts);
}

// Reads what the contexts need, without loading the pixel data.
bool inspect(const QString &path, FileToSend &out, QString &reason)
{
    if (!QFileInfo(path).isFile()) {
        reason = QStringLiteral("no such file");
        return false;
    }
    DcmFileFormat file;
    try {
        // The nesting guard checks the file before DCMTK parses it; any PluginError it throws
        // becomes this file's reason.
        nesting_guard::checkFile(path);
    } catch (const PluginError &e) {
        reason = e.message();
        return false;
    }
    const OFCondition cond = file.loadFile(OFFilename(QFile::encodeName(path).constData()), EXS_Unknown,
                                           EGL_noChange, 4096, ERM_autoDetect);
    if (cond.bad()) {
        reason = QStringLiteral("not a readable DICOM file (%1)").arg(QString::fromLocal8Bit(cond.text()));
        return false;
    }
    OFString sopClass, sopInstance;
    DcmDataset *dataset = file.getDataset();
    // When the dataset has no SOP class, the meta header's media-storage class is used instead.
    if (dataset->findAndGetOFString(DCM_SOPClassUID, sopClass).bad() || sopClass.empty())
        file.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
    dataset->findAndGetOFString(DCM_SOPInstanceUID, sopInstance);
    if (sopClass.empty() || sopInstance.empty()) {
        reason = QStringLiteral("no SOP class or instance UID");
        return false;
    }
    // The transfer syntax the file is stored in, which is the one proposed and sent first.
    const DcmXfer xfer(dataset->getOriginalXfer());
    out.path = path;
    out.sopClass = QString::fromLatin1(sopClass.c_str());
    out.transferSyntax = QString::fromLatin1(xfer.getXferID());
    return true;
}

// The contexts of one association: each (SOP class, transfer syntax) pair
// once, and for a compressed syntax a second, uncompressed context to fall
// back on when the peer refuses the compressed one.
struct ContextPlan {
    // The keys are the distinct (SOP class, transfer syntax) pairs; the bool value is never read.
    std::map<std::pair<QString, QString>, bool> pairs;
    int contexts = 0;
    // Returns 0 for a pair already planned, 1 for an uncompressed pair (one context that lists all
    // uncompressed syntaxes), and 2 for a compressed pair (its own context plus an uncompressed
    // fallback). Example: a JPEG CT file, a second file of the same pair, and an uncompressed MR
    // file cost 2 + 0 + 1 = 3.
    int costOf(const FileToSend &f) const
    {
        if (pairs.count({f.sopClass, f.transferSyntax})) return 0;
        return isUncompressed(f.transferSyntax) ? 1 : 2;
    }
};

void sendBatch(const Peer &peer, const TlsConfig &tls, const std::vector<FileToSend> &batch,
               const ContextPlan &plan, StoreOutcome &outcome)
{
    // Counts every file from index from to the end as failed with one shared reason.
    const auto failAll = [&](size_t from, const QString &reason) {
        for (size_t i = from; i < batch.size(); ++i) {
            ++outcome.failCount;
            outcome.failures << QFileInfo(batch[i].path).fileName() + QStringLiteral(": ") + reason;
        }
    };
    Association association(peer, tls);
    try {
        for (const auto &[pair, unused] : plan.pairs) {
            const QByteArray sop = pair.first.toLatin1();
            if (isUncompressed(pair.second)) {
                // The file's own syntax comes first and the other uncompressed ones follow as
                // alternatives, all in a single context.
                QStringList syntaxes{pair.second};
                for (const QString &ts : uncompressedTransferSyntaxes())
                    if (ts != pair.second) syntaxes << ts;
                association.addContext(sop.constData(), syntaxes);
            } else {
                association.addContext(sop.constData(), QStringList{pair.second});
                association.addContext(sop.constData(), uncompressedTransferSyntaxes());
            }
        }
        association.open();
    } catch (const PluginError &e) {
        // If negotiation fails, every file in the batch fails with that one reason.
        failAll(0, e.message());
        return;
    }
    // Compressed files may have to go out decoded over an uncompressed context.
    association.scu().setDatasetConversionMode(OFTrue);
    for (size_t i = 0; i < batch.size(); ++i) {
        const FileToSend &f = batch[i];
        const QString name = QFileInfo(f.path).fileName();
        const QByteArray sop = f.sopClass.toLatin1();
        const QByteArray ts = f.transferSyntax.toLatin1();
        // Returns 0 when nothing fits. The file's own syntax is tried first, then each
        // uncompressed syntax in list order.
        T_ASC_PresentationContextID presId = association.acceptedContext(sop.constData(), ts.constData());
        if (presId == 0)
            for (const QString &alt : uncompressedTransferSyntaxes()) {
                presId = association.acceptedContext(sop.constData(), alt.toLatin1().constData());
                if (presId) break;
            }
        if (presId == 0) {
            ++outcome.failCount;
            outcome.failures << name + QStringLiteral(": the server does not accept this kind of object");
            continue;
        }
        Uint16 status = 0;
        const OFCondition cond = association.scu().sendSTORERequest(
            presId, OFFilename(QFile::encodeName(f.path).constData()), nullptr, status);
        if (cond.bad()) {
            const QString reason = QString::fromLocal8Bit(cond.text());
            // If the association is gone, this file and all later ones fail together; otherwise
            // only this file fails and sending goes on.
            if (!association.isConnected()) {
                failAll(i, QStringLiteral("the association was lost (%1)").arg(reason));
                return;
            }
            ++outcome.failCount;
            outcome.failures << name + QStringLiteral(": ") + reason;
            continue;
        }
        // Warnings (0xB...) mean stored with changes.
        if (status == STATUS_Success || (status & 0xF000) == 0xB000) {
            ++outcome.successCount;
        } else {
            ++outcome.failCount;
            outcome.failures << name + QStringLiteral(": refused with status ") + statusText(status);
        }
    }
}

}  // namespace

StoreOutcome storeFiles(const Peer &peer, const TlsConfig &tls, const QStringList &filePaths)
{
    StoreOutcome outcome;
    std::vector<std::pair<std::vector<FileToSend>, ContextPlan>> batches;
    // Starts with one empty batch. Batches left empty, for example when every file fails
    // inspection, are skipped when sending.
    batches.emplace_back();
    for (const QString &path : filePaths) {
        FileToSend file;
        QString reason;
        if (!inspect(path, file, reason)) {
            ++outcome.failCount;
            outcome.failures << QFileInfo(path).fileName() + QStringLiteral(": ") + reason;
            continue;
        }
        // A new association once the 128 contexts of one are used up.
        if (batches.back().second.contexts + batches.back().second.costOf(file) > 128) batches.emplace_back();
        auto &[files, plan] = batches.back();
        plan.contexts += plan.costOf(file);
        plan.pairs[{file.sopClass, file.transferSyntax}] = true;
        files.push_back(file);
    }
    for (const auto &[files, plan] : batches)
        if (!files.empty()) sendBatch(peer, tls, files, plan, outcome);
    return outcome;
}

}  // namespace dcmtk_plugin
