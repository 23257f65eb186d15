#pragma once

// Files written from instances that peers send (C-GET, C-MOVE, the standing
// receiver). A file name comes only from a checked UID, and no write leaves
// the target folder.

#include <QString>
#include <QStringList>

#include <memory>

class DcmDataset;

namespace dcmtk_plugin {

// A UID as DICOM writes it: digits and dots, at most 64 characters.
bool isValidUid(const QString &uid);

// The file name stem for a UID: the UID itself when valid, otherwise "uid_"
// followed by the SHA-1 hex of the value.
QString fileStemForUid(const QString &uid);

// The transfer syntax every known one can be named by, for the receivers:
// compressed ones first so that a sender keeps what it has.
QStringList allTransferSyntaxes();

// Writes the dataset into the folder as "<stem>.dcm" with a meta header, in
// the transfer syntax it arrived in (a UID), through a temporary file.
// Returns the path; throws PluginError when it cannot be written.
QString writeReceivedInstance(const QString &folder, std::unique_ptr<DcmDataset> dataset, const QString &transferSyntax,
                              const QString &fallbackInstanceUid = {});

}  // namespace dcmtk_plugin
