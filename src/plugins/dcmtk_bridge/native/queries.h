#pragma once

// C-ECHO and the three C-FIND queries (patients, studies of a patient,
// series of a study). Rows are maps of text values in UTF-8, trimmed, with
// the values of a multi-valued attribute joined by "\".

#include "plugins/dcmtk_bridge/native/association.h"

#include <QVariantList>

namespace dcmtk_plugin {

bool echo(const Peer &peer, const TlsConfig &tls);

QVariantList findPatients(const Peer &peer, const TlsConfig &tls, const QString &patientNameFilter);
QVariantList findStudiesForPatient(const Peer &peer, const TlsConfig &tls, const QString &patientId);
QVariantList findSeriesForStudy(const Peer &peer, const TlsConfig &tls, const QString &studyInstanceUID);

// The name filter as a C-FIND key: a substring match ("*text*"), with the
// characters that would change the query's meaning (backslash, control
// characters) removed; empty when nothing is left.
QString patientNamePattern(const QString &filter);

}  // namespace dcmtk_plugin
