#pragma once

// The world of one viewer test: fresh folders, preferences and credentials
// in a temporary folder, the recent files in memory, the annotation store
// in that folder, a router in a shown window, and the channel answered by
// a scripted fake or by the real plug-in. It opens the viewer page on a
// file or a series and waits for what the test needs; a wait that runs out
// fails the test and says what it waited for. Everything is undone when the
// object goes away, the page first.

#include "support/settings_pages_env.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>

class DicomViewerWidget;
class DicomViewerWidgetState;
class FakeChannelHandler;

class ViewerHarness {
public:
    enum class Channel { fake, plugin };
    // What an open waits for before it returns.
    enum class Wait {
        none,     // the page is built; the load may still run
        loaded,   // the loading flag is down
        image,    // loaded, with a frame shown
        planes,   // the MPR view shows its three planes, loaded
    };
    // The route's values: the file, the series it belongs to (none: the file
    // alone) and the server it came from.
    struct Route {
        QString path;
        QStringList series;
        std::optional<QString> serverId;
    };

    // page: the test's own pointer to the viewer page, kept by every open
    // here; without one the harness keeps its own.
    explicit ViewerHarness(Channel channel = Channel::fake, QPointer<DicomViewerWidget> *page = nullptr);
    ~ViewerHarness();
    ViewerHarness(const ViewerHarness &) = delete;
    ViewerHarness &operator=(const ViewerHarness &) = delete;

    // Points the media back end's files (GStreamer's registry, PulseAudio's
    // runtime folder) into a temporary folder of the process, before its
    // first player.
    static void keepMediaFilesAway();

    SettingsPagesEnv &env() { return *_env; }
    ServicesTestEnv &services() { return _env->services(); }
    QWidget *window() const { return _env->window(); }
    Router *router() const { return _env->router(); }
    QWidget *push(const QString &route, const QVariantMap &query = {}, const QVariant &extra = {})
    {
        return _env->push(route, query, extra);
    }
    QString messageText() const { return _env->messageText(); }
    QRgb messageColour() const { return _env->messageColour(); }

    Channel channel() const { return _channel; }
    // The scripted channel; only with Channel::fake.
    FakeChannelHandler &fake();

    // The viewer page last opened (here or by the test through its pointer)
    // and its state, null once it is gone.
    DicomViewerWidget *page() const;
    DicomViewerWidgetState *state() const;

    // Pushes the viewer page on the route, waits as asked, and returns its
    // state; null (and the test failed) when the page did not come or the
    // wait ran out.
    DicomViewerWidgetState *open(const Route &route, Wait wait = Wait::none,
                                 std::source_location from = std::source_location::current());
    // The same on the route's query and extra value as the router takes them.
    DicomViewerWidgetState *openRoute(const QVariantMap &query, const QVariant &extra = {}, Wait wait = Wait::none,
                                      std::source_location from = std::source_location::current());
    DicomViewerWidgetState *openFile(const QString &path, Wait wait = Wait::none,
                                     std::source_location from = std::source_location::current())
    {
        return open({path, {}, {}}, wait, from);
    }
    // The first file is the one shown first.
    DicomViewerWidgetState *openSeries(const QStringList &files, Wait wait = Wait::none,
                                       std::source_location from = std::source_location::current())
    {
        return open({files.value(0), files, {}}, wait, from);
    }
    // The page on no file at all.
    DicomViewerWidgetState *openEmpty(std::source_location from = std::source_location::current())
    {
        return openRoute({}, {}, Wait::none, from);
    }

    // Waits for the state of the open page as asked; false (and the test
    // failed) when it ran out.
    bool wait(Wait wait, std::source_location from = std::source_location::current());
    // Waits until done() holds; false (and the test failed, naming what)
    // when it ran out. A negative timeout is the channel's: the plug-in
    // decodes real files and gets longer.
    bool waitUntil(const QString &what, const std::function<bool()> &done, int timeoutMs = -1,
                   std::source_location from = std::source_location::current());

    // Pops the page and waits until it is gone; false (and the test failed)
    // when it stays.
    bool closePage(std::source_location from = std::source_location::current());

private:
    int timeoutMs(int asked) const;

    Channel _channel;
    std::unique_ptr<FakeChannelHandler> _fake;
    std::unique_ptr<SettingsPagesEnv> _env;
    QPointer<DicomViewerWidget> _ownPage;
    QPointer<DicomViewerWidget> *_page;
    QString _opened;  // the route's file, for the messages
};
