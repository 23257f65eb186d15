#pragma once

// Files written from instances that peers send (C-GET, C-MOVE, the standing
// receiver). A file name comes only from a checked UID, and no write leaves
// the target folder.

#include <QString>
#include <QStringList>

#include <memory>

class DcmDataset;

namespace dcmtk_plugin {

// A UID as DICOM writes it: digits and dots, at most 64 characters
// (the program's one check, SafePath::isValidUid).
bool isValidUid(const QString &uid);

// The file name stem for a UID: the UID itself when valid, otherwise "uid_"
// followed by the SHA-1 hex of the value (SafePath::uidComponent).
QString fileStemForUid(const QString &uid);

// The transfer syntax every known one can be named by, for the receivers:
// compressed ones first so that a sender keeps what it has.
QStringList allTransferSyntaxes();

// Writes the dataset into the folder as "<stem>.dcm" with a meta header, in
// the transfer syntax it arrived in (a UID), through a temporary file.
// Returns the path; throws PluginError when it cannot be written.
QString writeReceivedInstance(const QString &folder, std::unique_ptr<DcmDataset> dataset, const QString &transferSyntax,
                              const QString &fallbackInstanceUid = {});

// A file just received as the peer sent it (meta header and raw data set),
// kept under "<stem>.dcm" in the folder once it is known to be safe to
// parse; the received file is removed either way. Returns the path; throws
// PluginError (code "too-deep" for data nested too deep to read).
QString keepReceivedFile(const QString &folder, const QString &receivedPath, const QString &fallbackInstanceUid = {});

// A name in the folder for a file being received.
QString incomingPath(const QString &folder);

}  // namespace dcmtk_plugin
