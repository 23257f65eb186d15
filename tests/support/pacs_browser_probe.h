/*
 * Binds one reference to each private PacsBrowser member at construction, so reads and writes
 * through the probe act on the browser itself and nothing is copied.
 */
#pragma once

// The PACS browser's private state, for tests and benchmarks that read what
// a query left or set what a case starts from: probe(browser)._level.

#include "pages/gallery/pacs/pacs_browser.h"

struct PacsBrowserProbe {
    // The browser must outlive the probe, since every member here is a reference into it.
    explicit PacsBrowserProbe(PacsBrowser *b)
        : _server(b->_server),
          _patients(b->_patients),
          _studies(b->_studies),
          _series(b->_series),
          _selectedPatientId(b->_selectedPatientId),
          _selectedPatientName(b->_selectedPatientName),
          _selectedStudyUid(b->_selectedStudyUid),
          _selectedStudyDescription(b->_selectedStudyDescription),
          _selectedPatientRawName(b->_selectedPatientRawName),
          _selectedStudyRawDescription(b->_selectedStudyRawDescription),
          _isLoading(b->_isLoading),
          _error(b->_error),
          _loadingColumn(b->_loadingColumn),
          _level(b->_level),
          _orthancAvailable(b->_orthancAvailable),
          _orthancChecked(b->_orthancChecked),
          _seriesSortKey(b->_seriesSortKey),
          _seriesSortAscending(b->_seriesSortAscending)
    {
    }

    // The types mirror the browser's members exactly; a type that differs would fail to bind.
    std::optional<PacsServer> &_server;
    QList<PatientRow> &_patients;
    QList<StudyRow> &_studies;
    QList<SeriesRow> &_series;
    std::optional<QString> &_selectedPatientId;
    std::optional<QString> &_selectedPatientName;
    std::optional<QString> &_selectedStudyUid;
    std::optional<QString> &_selectedStudyDescription;
    std::optional<QString> &_selectedPatientRawName;
    std::optional<QString> &_selectedStudyRawDescription;
    bool &_isLoading;
    std::optional<QString> &_error;
    int &_loadingColumn;
    int &_level;
    bool &_orthancAvailable;
    bool &_orthancChecked;
    QString &_seriesSortKey;
    bool &_seriesSortAscending;
};

// Returned by value, but the references inside still point into the browser, so a temporary works:
// probe(b)._isLoading = true.
inline PacsBrowserProbe probe(PacsBrowser *browser)
{
    return PacsBrowserProbe(browser);
}
