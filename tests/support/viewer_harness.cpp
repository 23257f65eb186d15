/*
 * Opens the DICOM viewer page through the app's router in a shown test window and waits until it
 * reaches a given point. The viewer is answered either by a FakeChannelHandler or by the
 * registered DCMTK plug-in. Construction sets up SettingsPagesEnv, in-memory recent files, an
 * annotation database in the test folder and an empty GSPS answer cache; destruction undoes these,
 * with the page going first. open turns a Route into the router's query and extra values,
 * openRoute pushes them, and wait polls the page's model. A timeout fails the test at the caller's
 * source location, with a summary of the model.
 */
#include "support/viewer_harness.h"

#include "pages/dicom_viewer/dicom_viewer_state.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/dicom_viewer/persistence/gsps_logic.h"
#include "plugins/adaptive_viewport/display_features.h"
#include "plugins/dcmtk_bridge/native/plugin_host.h"
#include "services/annotation_storage_service.h"
#include "services/recent_files_manager.h"
#include "shell/nav/router.h"
#include "support/fake_channel_handler.h"
#include "support/video_fixtures.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// The fake channel answers at once, while the real plug-in decodes files, so it gets four times as
// long.
constexpr int fakeTimeoutMs = 5000;
constexpr int pluginTimeoutMs = 20000;

void fail(const QString &message, const std::source_location &from)
{
    // The failure is reported at the caller's file and line rather than here.
    QTest::qFail(qPrintable(message), from.file_name(), int(from.line()));
}

QString describe(ViewerHarness::Wait wait)
{
    // These phrases complete the timeout message "waited N ms for ...".
    switch (wait) {
    case ViewerHarness::Wait::none:
        return QStringLiteral("the viewer page");
    case ViewerHarness::Wait::loaded:
        return QStringLiteral("the load to end");
    case ViewerHarness::Wait::image:
        return QStringLiteral("the load to end with a frame shown");
    case ViewerHarness::Wait::planes:
        return QStringLiteral("the MPR view's three planes");
    }
    return {};
}
}  // namespace

ViewerHarness::ViewerHarness(Channel channel, QPointer<DicomViewerWidget> *page)
    : _channel(channel), _page(page ? page : &_ownPage)
{
    // The fake handler is created before the environment and router exist. For the real channel,
    // the plug-in is registered instead.
    if (channel == Channel::fake)
        _fake = std::make_unique<FakeChannelHandler>();
    else
        dcmtk_plugin::registerPlugin();
    _env = std::make_unique<SettingsPagesEnv>();
    RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
    AnnotationStorageService::setDatabaseDirectoryForTesting(_env->services().root());
    // Clearing the cache keeps GSPS answers from an earlier test from carrying over.
    GspsLogic::GspsAnswerCache::instance().clear();
}

ViewerHarness::~ViewerHarness()
{
    // The page goes first: its close may still save marks and free a volume.
    _env.reset();
    // The fake handler outlives the page, which may still make calls while it closes.
    _fake.reset();
    DisplayFeatureSource::setInstance(nullptr);
    AnnotationStorageService::setDatabaseDirectoryForTesting(QString());
    // A fresh in-memory list leaves the next test with no recent files.
    RecentFilesManager::resetInstance(std::make_shared<MemoryRecentFilesStorage>());
}

void ViewerHarness::keepMediaFilesAway()
{
    // The folder is static, so it lasts the whole process, as long as a player may still read the
    // variables that point into it.
    static QTemporaryDir folder;
    video_fixtures::keepMediaFilesIn(folder.path());
}

FakeChannelHandler &ViewerHarness::fake()
{
    // qFatal ends the process, since there is no handler to return.
    if (!_fake) qFatal("ViewerHarness::fake(): this harness answers through the real plug-in");
    return *_fake;
}

DicomViewerWidget *ViewerHarness::page() const
{
    // The QPointer turns null once the page is deleted.
    return *_page;
}

DicomViewerWidgetState *ViewerHarness::state() const
{
    return page() ? page()->state() : nullptr;
}

DicomViewerWidgetState *ViewerHarness::open(const Route &route, Wait wait, std::source_location from)
{
    QVariantMap query{{QStringLiteral("filePath"), route.path}};
    // filePath is always set; serverId is added only when the route names one.
    if (route.serverId) query.insert(QStringLiteral("serverId"), *route.serverId);
    QVariant extra;
    // For example, the series {"a.dcm", "b.dcm"} gives the extra value {"filePaths": ["a.dcm",
    // "b.dcm"]}. With no series, the extra value stays invalid.
    if (!route.series.isEmpty()) {
        QVariantList list;
        for (const QString &file : route.series) list << file;
        extra = QVariantMap{{QStringLiteral("filePaths"), list}};
    }
    return openRoute(query, extra, wait, from);
}

DicomViewerWidgetState *ViewerHarness::openRoute(const QVariantMap &query, const QVariant &extra, Wait wait,
                                                 std::source_location from)
{
    // The path is kept only to name it in failure messages.
    _opened = query.value(QStringLiteral("filePath")).toString();
    *_page = qobject_cast<DicomViewerWidget *>(_env->push(QStringLiteral("DicomViewer"), query, extra));
    // The cast gives null when the router showed some other kind of page.
    if (!page()) {
        fail(_opened.isEmpty() ? QStringLiteral("the router showed no viewer page")
                               : QStringLiteral("the router showed no viewer page for %1").arg(_opened),
             from);
        return nullptr;
    }
    return this->wait(wait, from) ? state() : nullptr;
}

bool ViewerHarness::wait(Wait wait, std::source_location from)
{
    // A QPointer copy lets the lambdas see null if the page is deleted during the wait, instead of
    // reading a dead widget.
    const QPointer<DicomViewerWidget> shown = page();
    const auto model = [&]() -> const DicomViewerModel * { return shown ? &shown->state()->model() : nullptr; };
    const auto done = [&] {
        const DicomViewerModel *m = model();
        if (!m) return false;
        switch (wait) {
        case Wait::none:
            return true;
        case Wait::loaded:
            return !m->isLoading;
        case Wait::image:
            return !m->isLoading && m->currentImage.has_value();
        case Wait::planes:
            // All three plane images must exist and the load must have ended.
            return m->mprMode && m->axialImage && m->sagittalImage && m->coronalImage && !m->isLoading;
        }
        return false;
    };
    // Waiting for none returns at once when the page exists, without running the event loop.
    if (wait == Wait::none && shown) return true;
    // -1 selects the channel's default timeout.
    return waitUntil(describe(wait), done, -1, from);
}

bool ViewerHarness::waitUntil(const QString &what, const std::function<bool()> &done, int asked,
                              std::source_location from)
{
    const int timeout = timeoutMs(asked);
    // qWaitFor processes events between polls of done.
    if (QTest::qWaitFor(done, timeout)) return true;
    QString message = QStringLiteral("waited %1 ms for %2").arg(timeout).arg(what);
    if (!_opened.isEmpty()) message += QStringLiteral(", the viewer on %1").arg(_opened);
    if (DicomViewerWidgetState *s = state()) {
        const DicomViewerModel &m = s->model();
        // The model's DICOM text is cut to 120 characters so that the message stays readable.
        message += QStringLiteral(" (loading: %1, frame shown: %2, MPR: %3, text: %4)")
                       .arg(m.isLoading ? QStringLiteral("yes") : QStringLiteral("no"),
                            m.currentImage ? QStringLiteral("yes") : QStringLiteral("no"),
                            m.mprMode ? QStringLiteral("yes") : QStringLiteral("no"),
                            m.dicomInfo.value_or(QStringLiteral("none")).left(120));
    } else {
        message += QStringLiteral(" (the page is gone)");
    }
    fail(message, from);
    return false;
}

bool ViewerHarness::closePage(std::source_location from)
{
    _env->router()->pop();
    // Closing uses the fake channel's 5 s whatever the channel, since no loading is involved.
    return waitUntil(QStringLiteral("the page to close"), [this] { return !page(); }, fakeTimeoutMs, from);
}

int ViewerHarness::timeoutMs(int asked) const
{
    // Any non-negative request, including 0, is used as given.
    if (asked >= 0) return asked;
    return _channel == Channel::fake ? fakeTimeoutMs : pluginTimeoutMs;
}
