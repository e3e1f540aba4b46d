#pragma once

// What the table's reading from the archive shares between its files. Internal to platform/db.

#include <sqlite3.h>

#include <QtGlobal>

namespace db {

// A whole table is read once from start to end: a page cache helps nothing there, and would
// only add to the peak of memory. The connection's own size comes back afterwards.
class SmallCacheDuringRead
{
public:
    explicit SmallCacheDuringRead(sqlite3 *h);
    ~SmallCacheDuringRead();
    Q_DISABLE_COPY_MOVE(SmallCacheDuringRead)

private:
    sqlite3 *m_h;
    qint64 m_size = -2000;
};

} // namespace db
