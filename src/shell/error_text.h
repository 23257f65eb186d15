#pragma once

#include <QString>

#include <exception>

// The text a page shows or logs for an error it caught.
inline QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}
