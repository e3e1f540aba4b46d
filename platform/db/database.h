#pragma once

#include "platform/db/lockfile.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>

class QSocketNotifier;
class QTimer;
struct sqlite3;

namespace db {

class PgConnection;
struct PgParams;

// The archive connection: one SQLite file, encrypted by SQLCipher when it has a password, or a
// card file on the office's PostgreSQL server (setServer()). The settings may change only while
// disconnected. Tables follow the connection: they are closed when it goes.
class Database final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Database)

public:
    explicit Database(QObject *parent = nullptr);
    ~Database() override;

    QString databasePath() const { return m_path; }
    void setDatabase(const QString &path);
    // The password reaches the engine only through sqlite3_key; it is never logged.
    void setDatabasePassword(const QString &password);
    bool exclusive() const { return m_exclusive; }
    void setExclusive(bool exclusive);

    // The card file on a server, instead of the file of databasePath(). The password is the
    // role's.
    void setServer(const PgParams &params);
    bool isServer() const { return m_serverParams != nullptr; }

    bool connected() const { return m_handle != nullptr || m_server != nullptr; }
    // Throws core::Error whose code tells the cause (WrongPassword, NotFound, Damaged,
    // AccessFile, InUse) and whose text names it in Italian.
    void setConnected(bool on);
    void connectArchive() { setConnected(true); }
    void disconnectArchive() { setConnected(false); }

    // Needs an exclusive connection, else throws. Returns whether the change was made; on
    // false the archive keeps its old password. An empty new password removes it.
    bool changePassword(const QString &oldPassword, const QString &newPassword);

    // Creates a new archive file, encrypted when the password is not empty, and runs the
    // schema's statements on it in one transaction. Throws core::Error(Io) when the file exists
    // or cannot be written; on failure no file is left.
    static void create(const QString &path, const QString &password, const QStringList &schema);

    // Rewrites a file that nobody has open under a new password (an empty one removes it),
    // through a verified copy renamed over it; on failure the file is untouched.
    static void rekeyFile(const QString &path, const QString &password, const QString &newPassword);

    // Rewrites the archive into a new file of its folder, verified by reading every row, and
    // puts it in its place; the archive is never missing or half-written and stays untouched
    // on failure. A damaged archive is not compacted (Error Damaged). Needs the archive closed
    // by everybody. The copy records today as the day of the archive's compaction. Progress
    // goes from 0 to 1, from the thread that runs it.
    static void compact(const QString &path, const QString &password,
                        const std::function<void(double)> &progress);

    static void compact(const QString &path, const QString &password)
    {
        compact(path, password, {});
    }
    // Checks the archive: the file holds the pages it counts, the quick integrity check passes
    // and every row of every table reads. Throws Error(Damaged) when it does not; changes
    // nothing. Needs the archive closed by everybody.
    static void repair(const QString &path, const QString &password);

    // Called before every write of this connection to the archive (a transaction begun, a row
    // deleted, the password changed): it may wait, or refuse the write by throwing.
    void setWriteGate(std::function<void()> gate) { m_writeGate = std::move(gate); }
    void beforeWrite() const
    {
        if (m_writeGate)
            m_writeGate();
    }

    // Opens and closes the file once; throws like setConnected(). Takes no lock of its own
    // beyond the moment of the check.
    static void probe(const QString &path, const QString &password);

    sqlite3 *handle() const { return m_handle; }
    // Another connection to the archive file, read-only, keyed as this one without deriving
    // the key again, for a read on a thread of its own; the caller closes it. nullptr where
    // there is none to give: the server, an archive that only the password opens (a 4.x
    // library's own format), a connection that does not open.
    sqlite3 *openReader() const;
    // The server's connection, connected again first if it broke; throws core::Error
    // (Unreachable) while the server cannot be reached, (InvalidState) when not connected.
    PgConnection &serverConnection();
    // Sets the role's password on the server; throws core::Error when the role may not.
    void changeServerPassword(const QString &newPassword);

signals:
    void aboutToDisconnect();
    void connectedChanged(bool connected);
    // A row of a table was inserted ('I'), updated ('U') or deleted ('D') by another program
    // of the server's card file.
    void rowChangedElsewhere(const QString &table, char change, qint64 rowid);
    // The connection to the server broke and is back: changes made meanwhile were not heard.
    void reconnected();

private:
    void requireDisconnected() const;
    void connectServer();
    void watchServer();
    void unwatchServer();
    void dropServer();
    void serverReadable();
    void tryReconnect();

    QString m_path;
    QString m_password;
    bool m_exclusive = false;
    sqlite3 *m_handle = nullptr;
    LockFile m_lock;
    std::function<void()> m_writeGate;
    std::unique_ptr<PgParams> m_serverParams;
    std::unique_ptr<PgConnection> m_server;
    QSocketNotifier *m_serverWatch = nullptr;
    QTimer *m_reconnectTimer = nullptr;
};

} // namespace db
