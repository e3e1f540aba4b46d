/*
 * Runs a throwaway PostgreSQL server for tests, using the binaries installed on the machine. The
 * constructor does the whole setup in order: temporary folder, initdb, access rules, certificates
 * if TLS is wanted, then start(). A step that fails puts its reason in m_error and ends the setup
 * there. The folder and the port outlive stop(), so a later start() brings back the same databases
 * at the same address. initdb, openssl and postgres are launched through prepareProcess, which
 * sets their environment and user and ties their life to the test's.
 */
#include "tests/support/pgserver.h"

#include <libpq-fe.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// A loopback port nobody listens on right now.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket is
    // closed again so that the server can bind that port. A result of 0 means that none was found.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool hasServer(const QString &dir)
{
    // All three programs are needed, so a folder with only the client tools doesn't count.
    return QFileInfo(dir + u"/postgres"_s).isExecutable()
           && QFileInfo(dir + u"/initdb"_s).isExecutable()
           && QFileInfo(dir + u"/psql"_s).isExecutable();
}

QString findBinDir()
{
    QProcess config;
    config.start(u"pg_config"_s, {u"--bindir"_s});
    if (config.waitForFinished(10000) && config.exitCode() == 0) {
        const QString dir = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
        // pg_config can be installed without a server, so its answer counts only if the programs
        // are there.
        if (hasServer(dir))
            return dir;
    }
    // pg_config may be absent or another version's: the newest installed server.
    QDir versions(u"/usr/lib/postgresql"_s);
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, newest first: as text "9" would come before "16". A name that isn't a
    // number counts as 0 and goes last.
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &name : std::as_const(names))
        if (hasServer(versions.filePath(name) + u"/bin"_s))
            return versions.filePath(name) + u"/bin"_s;
    return {};
}

QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Variables such as PGHOST or PGPORT would change where the client programs connect.
    for (const QString &key : env.keys())
        if (key.startsWith(u"PG"_s))
            env.remove(key);
    // Fixes the language of the tools' messages, whatever the machine's locale.
    env.insert(u"LC_ALL"_s, u"C"_s);
    return env;
}

QByteArray hba(bool tls)
{
    // The first matching line decides. The superuser enters without a password on the socket and
    // is turned away on TCP before the general line is reached; other users need their password on
    // both. With hostssl, an unencrypted TCP connection matches no line and is refused.
    return QByteArray("local all postgres trust\n"
                      "local all all scram-sha-256\n"
                      "host all postgres all reject\n")
           + (tls ? "hostssl" : "host") + " all all 127.0.0.1/32 scram-sha-256\n";
}

} // namespace

QString PgServer::binDir()
{
    // The search runs programs and reads folders, so it is done once per process; an empty result
    // is kept as well.
    static const QString dir = findBinDir();
    return dir;
}

QString PgServer::missingReason()
{
    if (binDir().isEmpty())
        return u"No PostgreSQL server installed (initdb, postgres, psql)"_s;
    return {};
}

PgServer::PgServer() : PgServer(Options{}) {}

PgServer::PgServer(Options options) : m_options(options), m_dir(QDir::tempPath() + u"/qpg-XXXXXX"_s)
{
    if (!missingReason().isEmpty()) {
        m_error = missingReason();
        return;
    }
    if (!m_dir.isValid() || !QDir(m_dir.path()).mkpath(u"sock"_s)
        || !QDir(m_dir.path()).mkpath(u"scratch"_s)) {
        m_error = u"Cannot make the server's temporary folder"_s;
        return;
    }
    // PostgreSQL refuses to run as root, so under root the server and its tools run as nobody.
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody) {
            m_error = u"Running as root and no user nobody to run the server as"_s;
            return;
        }
        m_dropPrivileges = true;
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
        // initdb creates the data folder as that user, so the folders must belong to it before the
        // first tool runs.
        for (const QString &path : {m_dir.path(), socketDir(), scratch()})
            if (::chown(QFile::encodeName(path).constData(), m_uid, m_gid) != 0) {
                m_error = u"Cannot hand the server's folder to nobody"_s;
                return;
            }
    }
    QByteArray output;
    const QString data = m_dir.filePath(u"data"_s);
    // The server offers TLS only on TCP connections, so asking for it implies the loopback
    // address. This has to be settled before the port is chosen and the server started.
    if (m_options.tls)
        m_options.loopback = true;
    if (!runTool(binDir() + u"/initdb"_s,
                 {u"-D"_s, data, u"-U"_s, u"postgres"_s, u"-A"_s, u"trust"_s, u"--encoding=UTF8"_s,
                  u"--no-locale"_s, u"--no-sync"_s},
                 &output)) {
        m_error = u"initdb failed: "_s + QString::fromLocal8Bit(output);
        return;
    }
    // The rules replace those of initdb before the first start, so its trust setting for everyone
    // never takes effect. Writing into the existing file keeps its owner, so the server can still
    // read it.
    QFile conf(data + u"/pg_hba.conf"_s);
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || conf.write(hba(m_options.tls)) < 0) {
        m_error = u"Cannot write pg_hba.conf"_s;
        return;
    }
    conf.close();
    // The certificates go into the data folder, which must come after initdb, as that refuses a
    // folder with files in it.
    if (m_options.tls && !makeCertificates())
        return;
    // Kept across stop() and start(): clients come back to the same address.
    if (m_options.loopback)
        m_port = freeLoopbackPort();
    start();
}

PgServer::~PgServer()
{
    // Runs before the members are destroyed, so the server has ended by the time its folder is
    // removed.
    stop();
}

QString PgServer::socketDir() const
{
    return m_dir.filePath(u"sock"_s);
}

QString PgServer::scratch() const
{
    return m_dir.filePath(u"scratch"_s);
}

bool PgServer::running() const
{
    // False before the first start, after stop() and when the last start failed.
    return m_server && m_server->state() == QProcess::Running;
}

void PgServer::prepareProcess(QProcess &process) const
{
    process.setProcessEnvironment(cleanEnvironment());
    const bool drop = m_dropPrivileges;
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    const pid_t parent = ::getpid();
    // Runs in the child before the program is loaded, on copies of the values. Groups come first:
    // after setuid the process no longer has the right to change them. If a step fails, the child
    // exits with 126 and the program doesn't run as root.
    process.setChildProcessModifier([drop, uid, gid, parent] {
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        // After the change of user, which clears it: the server goes with the test, however
        // the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGINT);
        // If the test ended before the prctl call, its signal would never come. The parent has
        // changed in that case, so the child leaves by itself.
        if (::getppid() != parent)
            ::_exit(126);
    });
}

QString PgServer::caFile() const
{
    return m_dir.filePath(u"data/ca.crt"_s);
}

// A CA and the server's key and certificate, made in the cluster's folder by the server's user:
// the server takes a key only when nobody else may read it.
bool PgServer::makeCertificates()
{
    const QString data = m_dir.filePath(u"data"_s);
    QFile ext(data + u"/server.ext"_s);
    // Both names are in the certificate, so a client that checks the host accepts the server as
    // localhost and as 127.0.0.1.
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0) {
        m_error = u"Cannot write the certificate's extensions"_s;
        return false;
    }
    // Closing writes out the buffered text before openssl reads the file.
    ext.close();
    const QString curve = u"-pkeyopt"_s, p256 = u"ec_paramgen_curve:prime256v1"_s;
    // Each step uses files of the one before: a self-signed CA, then the server's key and request,
    // then the request signed by the CA. With -nodes the keys have no passphrase, which the server
    // would otherwise ask for at its start.
    const QList<QStringList> steps{
        {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, curve, p256, u"-nodes"_s, u"-days"_s, u"2"_s,
         u"-subj"_s, u"/CN=Quirella test CA"_s, u"-keyout"_s, data + u"/ca.key"_s, u"-out"_s,
         caFile()},
        {u"req"_s, u"-newkey"_s, u"ec"_s, curve, p256, u"-nodes"_s, u"-subj"_s, u"/CN=localhost"_s,
         u"-keyout"_s, data + u"/server.key"_s, u"-out"_s, data + u"/server.csr"_s},
        {u"x509"_s, u"-req"_s, u"-in"_s, data + u"/server.csr"_s, u"-CA"_s, caFile(), u"-CAkey"_s,
         data + u"/ca.key"_s, u"-CAcreateserial"_s, u"-days"_s, u"2"_s, u"-extfile"_s,
         data + u"/server.ext"_s, u"-out"_s, data + u"/server.crt"_s},
    };
    for (const QStringList &step : steps) {
        QByteArray output;
        if (!runTool(u"openssl"_s, step, &output)) {
            m_error = u"openssl failed: "_s + QString::fromLocal8Bit(output);
            return false;
        }
    }
    return true;
}

bool PgServer::runTool(const QString &program, const QStringList &arguments,
                       QByteArray *output) const
{
    QProcess process;
    prepareProcess(process);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The test's own current folder may be closed to the user nobody.
    process.setWorkingDirectory(m_dir.path());
    process.start(program, arguments);
    const bool done = process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    // A program that can't be started, runs past two minutes, crashes or returns a code other than
    // 0 counts as failed, and so does the 126 from prepareProcess.
    return done && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void PgServer::start()
{
    if (running())
        return;
    m_server = std::make_unique<QProcess>();
    prepareProcess(*m_server);
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // A file needs no reader, while a pipe that nobody empties could fill up and block the server.
    // Appending keeps the log of earlier starts.
    m_server->setStandardOutputFile(m_dir.filePath(u"server.log"_s), QIODevice::Append);
    m_server->setWorkingDirectory(m_dir.path());
    // An empty listen_addresses means no TCP at all, only the socket. The port is given in both
    // cases because it is part of the socket file's name. Syncing is off for speed, as the data
    // need not survive a crash of the machine.
    QStringList settings{
        u"listen_addresses="_s + (m_options.loopback ? u"127.0.0.1"_s : QString()),
        u"port=%1"_s.arg(m_port),
        u"unix_socket_directories="_s + socketDir(),
        u"fsync=off"_s,
        u"synchronous_commit=off"_s,
        u"full_page_writes=off"_s,
        u"shared_buffers=16MB"_s,
        u"max_connections=40"_s,
        u"logging_collector=off"_s,
    };
    // The server looks for relative file names in its data folder, where makeCertificates() put
    // these.
    if (m_options.tls)
        settings << u"ssl=on"_s << u"ssl_cert_file=server.crt"_s << u"ssl_key_file=server.key"_s;
    QStringList arguments{u"-D"_s, m_dir.filePath(u"data"_s)};
    for (const QString &s : settings)
        arguments << u"-c"_s << s;
    m_server->start(binDir() + u"/postgres"_s, arguments);
    if (!m_server->waitForStarted(10000)) {
        m_error = u"postgres did not start"_s;
        return;
    }
    const QByteArray host = QFile::encodeName(socketDir());
    const QByteArray port = QByteArray::number(m_port);
    // libpq reads the two arrays in parallel up to the null. The probe uses the socket, so it
    // works with and without loopback.
    const char *keys[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const char *values[] = {host.constData(), port.constData(), "postgres", "postgres", "2",
                            nullptr};
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // The answer is OK only once the server accepts connections, so the databases can be used
        // when start() returns. It is asked every 20 ms for up to 30 seconds.
        if (PQpingParams(keys, values, 0) == PQPING_OK) {
            // Removes the message of an earlier start that failed.
            m_error.clear();
            return;
        }
        if (m_server->state() != QProcess::Running)
            break;
        QThread::msleep(20);
    }
    QFile log(m_dir.filePath(u"server.log"_s));
    log.open(QIODevice::ReadOnly);
    // The end of the log is where the cause of a failed start usually stands, so only the last
    // 2000 bytes are kept.
    m_error = u"The server did not come up: "_s + QString::fromLocal8Bit(log.readAll().right(2000));
    stop();
}

void PgServer::stop()
{
    if (!m_server)
        return;
    if (m_server->state() == QProcess::Running) {
        // A fast shutdown: clients are disconnected, as when an office's server goes down.
        ::kill(pid_t(m_server->processId()), SIGINT);
        // After 30 seconds without an end the server is killed outright, so a hanging shutdown
        // can't hold up the tests for good.
        if (!m_server->waitForFinished(30000)) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
    // Without the process object running() is false, and the next start() makes a new one on the
    // same data.
    m_server.reset();
}

db::PgParams PgServer::params(const QString &user, const QString &dbname, bool loopback) const
{
    db::PgParams p;
    // libpq takes a host that begins with a slash as the folder of a Unix socket.
    p.host = loopback ? u"127.0.0.1"_s : socketDir();
    p.port = m_port;
    p.user = user;
    p.dbname = dbname;
    p.connectTimeoutSeconds = 5;
    return p;
}

std::unique_ptr<db::PgConnection> PgServer::superuser(const QString &dbname) const
{
    // The empty password is enough because the access rules trust postgres on the socket.
    return std::make_unique<db::PgConnection>(params(u"postgres"_s, dbname), QString());
}

int PgServer::psql(const QByteArray &script, const QString &dbname, QByteArray *output) const
{
    QProcess process;
    process.setProcessEnvironment(cleanEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The script comes from standard input. ON_ERROR_STOP ends it at the first failing statement
    // with exit code 3; without it psql would go on and return 0. -X skips the user's own psql
    // settings.
    process.start(binDir() + u"/psql"_s, {u"-X"_s, u"-q"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s, u"-h"_s,
                                          socketDir(), u"-p"_s, QString::number(m_port), u"-U"_s,
                                          u"postgres"_s, u"-d"_s, dbname, u"-f"_s, u"-"_s});
    process.write(script);
    // psql reads until the end of its input, so it would wait on if the channel stayed open.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    // -1 stands for a psql that crashed, which keeps it apart from psql's own exit codes.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void PgServer::createDatabase(const QString &name) const
{
    // A database name can't be passed as a bound parameter, so it is quoted into the statement.
    superuser()->exec(u"CREATE DATABASE "_s + db::PgConnection::quoteIdentifier(name));
}

void PgServer::createRole(const QString &name, const QString &password) const
{
    // The role falls under the general access lines, so it needs this password on the socket as
    // well as on TCP.
    superuser()->exec(u"CREATE ROLE "_s + db::PgConnection::quoteIdentifier(name)
                      + u" LOGIN PASSWORD "_s + db::PgConnection::quoteLiteral(password));
}
