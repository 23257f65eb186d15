#pragma once

#include "pages/home_page/home_page_model.h"
#include "services/pacs_server.h"
#include "services/recent_files_manager.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class EmptyListCard;
class HomeTile;
class PageSkeleton;
class QuickAction;
class SwipeRow;
class TileColumn;

// The landing page: quick actions, the PACS servers with the active one
// marked, and the recently opened files; two columns from 600 logical
// pixels on, one scrolling column below that.
class HomePageWidget : public QWidget {
    Q_OBJECT
public:
    // What the page starts after its first frame: the check for a newer
    // version. Empty until the update checker is connected.
    using UpdateCheck = std::function<void(QWidget *context)>;
    static void setUpdateCheck(UpdateCheck check);

    explicit HomePageWidget(QWidget *parent = nullptr);
    ~HomePageWidget() override;

    // The list last read from the preferences, unfiltered.
    QList<RecentFile> recentFiles() const { return _recentFiles; }
    bool twoColumns() const { return m_twoColumns; }
    QList<SwipeRow *> serverTiles() const;
    QList<SwipeRow *> recentRows() const;

    // The application's lifecycle: a return to the foreground reads the
    // recent files again (another program may have deleted one).
    void didChangeAppLifecycleState(Qt::ApplicationState state);

    void _loadRecentFiles();
    void _addNewServer();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void makeAppBar(QVBoxLayout *root);
    void makeQuickActions();
    void makeServersSection();
    void makeRecentSection();
    void arrange(bool twoColumns);
    void restyle();
    // Bring the tiles in line with the server list and the recent files.
    void showServers();
    void showRecentFiles();
    HomeTile *makeServerTile(const PacsServer &server);
    HomeTile *makeRecentTile(const RecentFile &file);
    QWidget *makeHeader(const QString &title, QPushButton *action, QLabel **titleLabel);
    QPushButton *makeTextButton(const QString &text, bool withPlusIcon);

    void openCapture();
    void pushAndReloadOnReturn(const QString &routeName, const QVariantMap &params);
    QCoro::Task<bool> _confirmRemoveServer(PacsServer server);
    QCoro::Task<> _removeServer(QString id);
    QCoro::Task<> _removeRecentFile(QString path);
    QCoro::Task<> _clearRecentFiles();

    std::unique_ptr<HomePageModel> _model;
    // Restyles the page and reads the recent files again when the theme changes.
    PageSkeleton *m_skeleton = nullptr;
    QList<RecentFile> _recentFiles;

    bool m_twoColumns = false;
    bool m_arranged = false;
    bool m_firstFrameDone = false;

    QFrame *m_appBar = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_settingsButton = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QPointer<QWidget> m_arrangement;

    QWidget *m_quickActions = nullptr;
    QList<QuickAction *> m_quickActionCards;
    QWidget *m_serversSection = nullptr;
    QLabel *m_serversTitle = nullptr;
    QPushButton *m_addServerButton = nullptr;
    std::unique_ptr<TileColumn> m_servers;
    QWidget *m_recentSection = nullptr;
    QLabel *m_recentTitle = nullptr;
    QPushButton *m_clearButton = nullptr;
    std::unique_ptr<TileColumn> m_recent;
};
