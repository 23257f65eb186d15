#pragma once

// Names that come from peers or users made safe as path components, and the
// check that a path stays inside a folder. UIDs keep their own form when
// they are well formed; anything else becomes a name that cannot climb out
// of its folder.

#include <QString>

namespace SafePath {

// A UID as DICOM writes it: digits and dots, at most 64 characters.
bool isValidUid(const QString &uid);

// The path component for a UID: the UID itself when valid, otherwise "uid_"
// followed by the SHA-1 hex of the value.
QString uidComponent(const QString &uid);

// A Windows device name ("CON", "com1"), also with an extension ("NUL.txt").
bool isReservedDeviceName(const QString &name);

// Free text (a series description) as one folder name that every platform
// accepts: separators, characters Windows refuses and control characters
// become "_", a trailing dot or space becomes "_" (so "." and ".." are
// "_" and "__"), and a device name gets a leading "_". Empty stays empty.
QString folderName(const QString &text);

// True when path (which must exist) is root itself or lies below it, both
// compared as canonical paths.
bool isInside(const QString &path, const QString &root);

}  // namespace SafePath
