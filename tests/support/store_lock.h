#pragma once

#include <QString>

#include <sqlite3.h>

// Holds the annotation store's database with an exclusive lock from a
// connection of the test's own, so the store's worker waits in its busy
// handler (5 s at most): a load or save started meanwhile cannot end before
// the lock goes, however fast the worker is.
class StoreLock {
public:
    explicit StoreLock(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            m_locked = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~StoreLock() { release(); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    bool locked() const { return m_locked; }
    void release()
    {
        if (m_locked) sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        m_locked = false;
        if (m_db) sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_locked = false;
};

