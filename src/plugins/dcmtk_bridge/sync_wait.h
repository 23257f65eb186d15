#pragma once

// Runs a task to completion in a nested event loop and returns its result or
// rethrows its exception. QCoro 0.8's waitFor() never returns when the task
// throws, so tests and command-line tools use this instead. Never call it from
// UI code: a nested loop re-enters socket and timer callbacks.

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>

namespace sync_wait_detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T> *result, std::exception_ptr *error,
                    bool *done, QEventLoop *loop)
{
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<void> task, std::exception_ptr *error, bool *done,
                               QEventLoop *loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}
}  // namespace sync_wait_detail

template <typename T>
T syncWait(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        auto driver = sync_wait_detail::driveVoid(std::move(task), &error, &done, &loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto driver = sync_wait_detail::drive<T>(std::move(task), &result, &error, &done, &loop);
        if (!done) loop.exec();
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}
