#pragma once

class AppStateNotifier;
class QObject;
class Router;

// The program's router: the nine routes, the home page for any other
// location, start at "/", rebuilt when the notifier changes. The caller owns it.
Router *createRouter(AppStateNotifier *notifier, QObject *parent = nullptr);
