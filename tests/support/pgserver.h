#pragma once

#include "platform/db/pgconnection.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A real PostgreSQL server of a test's own: a new cluster in a temporary folder, listening on a
// Unix socket in that folder and, when asked, on a free loopback port. When the test runs as
// root the server runs as nobody (PostgreSQL refuses root); it dies with the test process.
// Start one per test program: it takes about a second.
//
// The superuser "postgres" logs in without a password over the socket only; every other role
// needs its password (scram-sha-256), on the socket as on the loopback port.
class PgServer
{
public:
    struct Options
    {
        bool loopback = false; // also listen on 127.0.0.1 at a free port
        // Loopback only over TLS, with a certificate for localhost and 127.0.0.1 signed by a
        // CA of the server's own (caFile()).
        bool tls = false;
    };

    PgServer();
    explicit PgServer(Options options);
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Empty when no PostgreSQL is installed: the test then skips with this reason.
    static QString missingReason();
    // Where initdb, postgres and psql are.
    static QString binDir();

    // Whether the cluster was made and the server runs; else error() says why.
    bool running() const;
    QString error() const { return m_error; }
    void stop();
    void start();

    QString socketDir() const;
    int port() const { return m_port; }
    // The CA that signed the server's certificate, with tls.
    QString caFile() const;
    // The folder of the test's own files (certificates, scripts), removed with the server.
    QString scratch() const;

    // Parameters for a role on the socket; loopback gives 127.0.0.1 and the port instead.
    db::PgParams params(const QString &user, const QString &dbname, bool loopback = false) const;
    std::unique_ptr<db::PgConnection>
    superuser(const QString &dbname = QStringLiteral("postgres")) const;
    // Runs psql as the superuser with the script on standard input (ON_ERROR_STOP): returns
    // its exit code; output gets what it wrote on both channels.
    int psql(const QByteArray &script, const QString &dbname = QStringLiteral("postgres"),
             QByteArray *output = nullptr) const;
    // A new empty database, and a role owning nothing that logs in with the password.
    void createDatabase(const QString &name) const;
    void createRole(const QString &name, const QString &password) const;

private:
    bool runTool(const QString &program, const QStringList &arguments, QByteArray *output) const;
    bool makeCertificates();
    void prepareProcess(QProcess &process) const;

    Options m_options;
    QTemporaryDir m_dir;
    QString m_error;
    int m_port = 5432;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_dropPrivileges = false;
    std::unique_ptr<QProcess> m_server;
};
