#pragma once

// The PACS servers on the settings page: a tile for each server, the hint
// when there is none, and "Add Server". A refresh keeps the tile of every
// server that shows as it did, so the keyboard and an open menu stay on it.

#include "pages/settings/settings_logic.h"

#include <QHash>
#include <QString>
#include <QWidget>

class AppTheme;
class QLabel;
class QVBoxLayout;
class SettingsTile;

class SettingsServerList : public QWidget {
    Q_OBJECT
public:
    explicit SettingsServerList(QWidget *parent);

    void restyle(const AppTheme &theme);
    void refresh();

Q_SIGNALS:
    void menuChosen(const QString &serverId, const QString &action);
    void addTapped();

private:
    struct Row {
        SettingsLogic::ServerTile info;
        SettingsTile *tile = nullptr;
    };
    SettingsTile *makeTile(const QString &id, const SettingsLogic::ServerTile &info);
    void restyleRow(const Row &row, const AppTheme &theme);

    QVBoxLayout *m_layout = nullptr;
    QLabel *m_none = nullptr;
    SettingsTile *m_add = nullptr;
    QList<QString> m_order;
    QHash<QString, Row> m_rows;
};
