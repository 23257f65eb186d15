#pragma once

#include <QPointer>
#include <QWidget>

#include <utility>

namespace StatefulWidgetExtensions {
// Runs fn and repaints the page only while the page still exists; after an
// await the page may have been closed. Returns whether fn ran.
template <typename Page, typename Fn>
bool safeSetState(const QPointer<Page> &page, Fn &&fn)
{
    if (!page) return false;
    std::forward<Fn>(fn)();
    if (auto widget = qobject_cast<QWidget *>(page.data())) widget->update();
    return true;
}
}  // namespace StatefulWidgetExtensions
using StatefulWidgetExtensions::safeSetState;
