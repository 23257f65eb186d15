#pragma once

#include <QString>
#include <QStringList>

// The typefaces embedded as resources when the build found them.
namespace AppFonts {
// Registers every embedded typeface once; returns the families now loaded
// from the resources (empty when the build had none).
QStringList load();
// Whether text can be set in the family: embedded or installed.
bool isAvailable(const QString &family);
// Whether this build carries the typefaces.
bool embedded();
}
