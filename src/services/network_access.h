#pragma once

// The process's HTTP client. One QNetworkAccessManager serves every service
// on the UI thread; each request sets its own time-outs and redirect rule.

class QNetworkAccessManager;

QNetworkAccessManager &networkAccess();
