#pragma once

// The last saved PACS server under the single-server preference keys, kept
// for the parts of the program that read one server only. Listeners hear
// changed() after each load and save.

#include <QObject>
#include <QString>

class DicomServerConfig : public QObject {
    Q_OBJECT
public:
    static constexpr const char *hostKey = "pacs_host";
    static constexpr const char *portKey = "pacs_port";
    static constexpr const char *httpPortKey = "pacs_http_port";
    static constexpr const char *aeTitleKey = "pacs_ae_title";
    static constexpr const char *calledAeTitleKey = "pacs_called_ae_title";
    static constexpr const char *configuredKey = "pacs_configured";

    static DicomServerConfig &instance();
    static void resetInstance();

    QString host = QStringLiteral("127.0.0.1");
    qint64 port = 4242;
    qint64 httpPort = 8042;
    QString aeTitle = QStringLiteral("DESKTOP_SCU");
    QString calledAeTitle = QStringLiteral("ORTHANC");

    // Reads the five keys, each falling back to its default when absent.
    void load();
    // Writes the five keys and "pacs_configured"; throws PreferencesError when
    // the preferences cannot be written.
    void save();

Q_SIGNALS:
    void changed();
};
