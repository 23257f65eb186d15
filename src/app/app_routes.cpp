/*
 * Builds the program's Router from a list of routes, each a name, a path and a factory that makes
 * a new page widget from the route's parameters. The "/" route is marked true and decides between
 * the home page and the privacy page at the moment it is built, from the notifier's privacy flag.
 * The same home factory is handed to the Router for any location no route matches.
 */
#include "app/app_routes.h"

#include "pages/create_patient/create_patient_widget.h"
#include "pages/dicom_viewer/dicom_viewer_widget.h"
#include "pages/gallery/gallery_page_widget.h"
#include "pages/home_page/home_page_widget.h"
#include "pages/privacy_page/privacy_page_widget.h"
#include "pages/server_settings/server_settings_widget.h"
#include "pages/settings/settings_widget.h"
#include "pages/upload/upload_page_widget.h"

#include "shell/nav/app_state_notifier.h"
#include "shell/nav/navigator.h"
#include "shell/nav/router.h"

#include <QWidget>

namespace {
// Ignores both the context and the parameters, so the "/homePage" route and the fallback both give
// a plain home page.
QWidget *homePage(QWidget *, const RouteParameters &)
{
    return new HomePageWidget;
}

// requireAccept is true only from the "/" route before privacy is accepted, and false for
// "/privacyPage".
QWidget *privacyPage(const RouteParameters &, bool requireAccept)
{
    return new PrivacyPageWidget(requireAccept);
}
}  // namespace

Router *createRouter(AppStateNotifier *notifier, QObject *parent)
{
    QList<AppRoute> routes = {
        {QStringLiteral("_initialize"), QStringLiteral("/"),
         [notifier](QWidget *context, const RouteParameters &params) {
             // A null notifier is treated like privacy not yet accepted, so the page with
             // acceptance required is shown.
             if (notifier && notifier->privacyAccepted()) return homePage(context, params);
             return privacyPage(params, true);
         },
         true},
        {QStringLiteral("HomePage"), QStringLiteral("/homePage"), homePage},
        {QStringLiteral("Gallery"), QStringLiteral("/gallery"),
         [](QWidget *, const RouteParameters &params) {
             // Each factory reads its parameters by name, so a caller pushing a route must use
             // these exact keys ("source", "serverId", "filePath", "filePaths").
             return new GalleryPageWidget(params.textParam(QStringLiteral("source")),
                                          params.textParam(QStringLiteral("serverId")));
         }},
        {QStringLiteral("DicomViewer"), QStringLiteral("/dicomViewer"),
         [](QWidget *, const RouteParameters &params) {
             return new DicomViewerWidget(params.textParam(QStringLiteral("filePath")),
                                          params.extraTextList(QStringLiteral("filePaths")),
                                          params.textParam(QStringLiteral("serverId")));
         }},
        {QStringLiteral("ServerSettings"), QStringLiteral("/serverSettings"),
         [](QWidget *, const RouteParameters &params) { return new ServerSettingsWidget(params); }},
        {QStringLiteral("CreatePatient"), QStringLiteral("/createPatient"),
         [](QWidget *, const RouteParameters &params) { return new CreatePatientWidget(params); }},
        {QStringLiteral("Upload"), QStringLiteral("/upload"),
         [](QWidget *, const RouteParameters &params) { return new UploadPageWidget(params); }},
        {QStringLiteral("Settings"), QStringLiteral("/settings"),
         [](QWidget *, const RouteParameters &) { return new SettingsWidget(); }},
        {QStringLiteral("PrivacyPage"), QStringLiteral("/privacyPage"),
         [](QWidget *, const RouteParameters &params) { return privacyPage(params, false); }},
    };
    // Routes are moved into the Router, which starts at "/" and gets the notifier and the
    // application-wide navigator key.
    return new Router(std::move(routes), homePage, QStringLiteral("/"), notifier, &appNavigatorKey(), parent);
}
