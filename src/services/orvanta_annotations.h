#pragma once

// Turns the sibling camera app's marks of a picture into stored annotations.
// The marks come in a JSON sidecar beside the picture or in an APP15 segment
// of the JPEG itself. Nothing here ever fails an upload: every error ends in
// a debug line and no annotations.

#include "models/annotation_data.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

class AnnotationStorageService;

class OrvantaAnnotations {
public:
    // How many leading bytes of a picture are searched for the segment.
    static constexpr qint64 headerBytes = 65536;

    static bool isSidecar(const QString &path);
    static QString sidecarPathFor(const QString &picturePath);

    // Reads the marks of the picture and saves them for the UID, unless the
    // UID already has annotations; the number saved. The store defaults to
    // the process-wide one.
    static QCoro::Task<int> importFor(QString path, QString sopInstanceUid,
                                      std::optional<QString> studyInstanceUid,
                                      AnnotationStorageService *store = nullptr);
    // Blocking file reads: call it off the UI thread.
    static QList<AnnotationData> readFor(const QString &path, const QString &sopInstanceUid,
                                         const std::optional<QString> &studyInstanceUid);
    static QList<AnnotationData> toAnnotations(const QJsonObject &payload, QSizeF seenSize,
                                               const QString &sopInstanceUid,
                                               const std::optional<QString> &studyInstanceUid);

    // The bounded scan of a JPEG's leading bytes for our APP15 payload.
    static std::optional<QJsonObject> _parseSegment(const QByteArray &bytes);
    static std::optional<QJsonObject> _readPayload(const QString &path);
    static std::optional<QJsonObject> _readEmbedded(const QString &path);
    static double _strokeScale(const QJsonObject &payload, double seenWidth);

    OrvantaAnnotations() = delete;
};
