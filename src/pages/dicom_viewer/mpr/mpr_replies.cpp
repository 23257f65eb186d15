#include "pages/dicom_viewer/mpr/mpr_replies.h"

namespace MprReplies {
namespace {

const QString errorKey = QStringLiteral("error");

// The channel gives whole numbers as qint64 and others as double: a key of
// another kind is a fault of the plug-in, said with the key's name.
std::optional<qint64> whole(const QVariantMap &reply, const char *key, QString &error)
{
    const QString name = QString::fromLatin1(key);
    const auto found = reply.constFind(name);
    if (found == reply.constEnd()) {
        if (error.isEmpty()) error = QStringLiteral("\"%1\" is missing").arg(name);
        return std::nullopt;
    }
    if (found->typeId() != QMetaType::LongLong) {
        if (error.isEmpty()) error = QStringLiteral("\"%1\" is not a whole number").arg(name);
        return std::nullopt;
    }
    return found->toLongLong();
}

std::optional<double> number(const QVariantMap &reply, const char *key, QString &error)
{
    const QString name = QString::fromLatin1(key);
    const auto found = reply.constFind(name);
    if (found == reply.constEnd()) {
        if (error.isEmpty()) error = QStringLiteral("\"%1\" is missing").arg(name);
        return std::nullopt;
    }
    if (found->typeId() == QMetaType::LongLong) return double(found->toLongLong());
    if (found->typeId() == QMetaType::Double) return found->toDouble();
    if (error.isEmpty()) error = QStringLiteral("\"%1\" is not a number").arg(name);
    return std::nullopt;
}

std::optional<qint64> size(const QVariantMap &reply, const char *key, QString &error)
{
    const std::optional<qint64> value = whole(reply, key, error);
    if (value && *value <= 0) {
        if (error.isEmpty()) error = QStringLiteral("\"%1\" is not above 0").arg(QString::fromLatin1(key));
        return std::nullopt;
    }
    return value;
}

}  // namespace

VolumeRead readVolume(const QVariantMap &reply)
{
    VolumeRead read;
    if (reply.contains(errorKey)) {
        read.refused = reply.value(errorKey).toString();
        return read;
    }
    QString error;
    const auto id = whole(reply, "volumeId", error);
    read.volumeId = id;
    const auto width = size(reply, "width", error);
    const auto height = size(reply, "height", error);
    const auto depth = size(reply, "depth", error);
    const auto sx = number(reply, "pixelSpacingX", error);
    const auto sy = number(reply, "pixelSpacingY", error);
    const auto sz = number(reply, "sliceSpacing", error);
    const auto wc = number(reply, "windowCenter", error);
    const auto ww = number(reply, "windowWidth", error);
    if (!error.isEmpty()) {
        read.error = error;
        return read;
    }
    read.volume = VolumeReply{*id, {*width, *height, *depth, *sx, *sy, *sz}, *wc, *ww};
    return read;
}

SliceRead readSlice(const QVariantMap &reply)
{
    SliceRead read;
    if (reply.isEmpty()) {
        read.empty = true;
        return read;
    }
    if (reply.contains(errorKey)) {
        read.refused = reply.value(errorKey).toString();
        return read;
    }
    QString error;
    const auto width = whole(reply, "width", error);
    const auto height = whole(reply, "height", error);
    const auto data = reply.constFind(QStringLiteral("data"));
    if (data == reply.constEnd()) {
        if (error.isEmpty()) error = QStringLiteral("\"data\" is missing");
    } else if (data->typeId() != QMetaType::QByteArray) {
        if (error.isEmpty()) error = QStringLiteral("\"data\" is not bytes");
    }
    if (!error.isEmpty()) {
        read.error = error;
        return read;
    }
    // Sizes the bytes do not fit are the picture's reading to refuse.
    read.slice = SliceReply{data->toByteArray(), *width, *height};
    return read;
}

}  // namespace MprReplies
