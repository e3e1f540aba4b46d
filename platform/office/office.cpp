#include "platform/office/office.h"

#include "platform/office/document.h"
#include "platform/office/uno.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QtDebug>

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IllegalArgumentException.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include <QRandomGenerator>
#include <QScopeGuard>

#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace office {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

QString findSoffice(const QString &configured, const QStringList &searchPaths)
{
    if (QFileInfo(configured).isExecutable())
        return configured;
    const QString found = QStandardPaths::findExecutable(u"soffice"_s, searchPaths);
    return found.isEmpty() ? configured : found;
}

QString defaultSofficePath()
{
    return findSoffice(QStringLiteral(QUIRELLA_LO_PROGRAM "/soffice"));
}

namespace {

// A pipe name nobody can guess, so that no other local user can listen there first.
QString unguessablePipeName()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString name = u"quirella-"_s;
    for (const quint32 w : words)
        name += u"%1"_s.arg(w, 8, 16, QChar(u'0'));
    return name;
}

// Where the office's UNO pipe of that name lives (the office's own rule: /tmp, else /var/tmp).
QByteArray pipePath(const QString &pipeName)
{
    const char *dir = ::access("/tmp", W_OK) == 0 ? "/tmp" : "/var/tmp";
    return QByteArray(dir) + "/OSL_PIPE_" + QByteArray::number(::getuid()) + '_'
           + pipeName.toUtf8();
}

qint64 parentOf(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // pid (name) state ppid ...; the name may hold blanks and parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 1 ? rest[1].toLongLong() : 0;
}

bool descendsFrom(qint64 pid, qint64 ancestor)
{
    for (int depth = 0; pid > 1 && ancestor > 0 && depth < 64; ++depth, pid = parentOf(pid))
        if (pid == ancestor)
            return true;
    return false;
}

enum class PipePeer { Nobody, Office, Stranger };

// Who listens on the office's pipe, asked of the kernel (SO_PEERCRED) before anything is
// sent there: the office we started or a process below it, or the user's own office that took
// our request over; anything else, another user's above all, is a stranger.
PipePeer pipePeer(const QString &pipeName, qint64 started)
{
    const QByteArray path = pipePath(pipeName);
    // A socket file is made by the process that listens on it, and in the sticky /tmp nobody
    // else can take away one of ours: owned by us, it stays ours until the office connects,
    // after this check as well.
    struct stat file
    {};
    if (::lstat(path.constData(), &file) != 0)
        return PipePeer::Nobody;
    if (!S_ISSOCK(file.st_mode) || file.st_uid != ::getuid())
        return PipePeer::Stranger;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof address.sun_path)
        return PipePeer::Stranger;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return PipePeer::Nobody;
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return PipePeer::Nobody;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
        return PipePeer::Stranger;
    if (descendsFrom(peer.pid, started))
        return PipePeer::Office;
    const QString program = QFileInfo(u"/proc/%1/exe"_s.arg(peer.pid)).symLinkTarget();
    return QFileInfo(program).fileName() == u"soffice.bin" ? PipePeer::Office : PipePeer::Stranger;
}

rtl::OUString connectUrl(const QString &pipe)
{
    return toOU(u"uno:pipe,name=%1;urp;StarOffice.ComponentContext"_s.arg(pipe));
}

const QString kNoOffice = u"   Impossibile avviare LibreOffice Writer.   "_s;

// How long an office that took our request over may take to answer after our start
// script ended.
constexpr std::chrono::milliseconds kHandOverTime{3000};

// The frame's window of a document, or null if it has none (yet, or any more).
Reference<css::awt::XWindow> windowOf(const Reference<css::uno::XInterface> &component)
{
    Reference<css::frame::XModel> model(component, UNO_QUERY);
    if (!model.is())
        return {};
    Reference<css::frame::XController> controller = model->getCurrentController();
    if (!controller.is())
        return {};
    Reference<css::frame::XFrame> frame = controller->getFrame();
    return frame.is() ? frame->getContainerWindow() : Reference<css::awt::XWindow>();
}

// Whether the office read the file as a word-processor document. Anything it cannot place
// it reads as plain text, random bytes too: that is not a template.
bool isWordProcessorFile(const Reference<css::lang::XComponent> &component)
{
    Reference<css::frame::XModel> model(component, UNO_QUERY);
    if (!model.is())
        return false;
    rtl::OUString filter;
    for (const css::beans::PropertyValue &arg : model->getArgs())
        if (arg.Name == "FilterName")
            arg.Value >>= filter;
    return !fromOU(filter).startsWith(u"Text"_s);
}

// The scratch folders of this program's processes: "<name>-<pid>-XXXXXX" in the temporary
// folder.
QString scratchPrefix()
{
    return QDir::tempPath() + u'/' + QCoreApplication::applicationName() + u'-';
}

// Removes the empty scratch folders that killed runs of this user left; one that still holds a
// closed document is the user's and stays.
void removeStaleScratch()
{
    const QFileInfo prefix(scratchPrefix());
    static const QRegularExpression name(u"^"_s + QRegularExpression::escape(prefix.fileName())
                                         + u"(\\d+)-[A-Za-z0-9]{6}$"_s);
    const QFileInfoList entries =
        QDir(prefix.path())
            .entryInfoList({prefix.fileName() + u"*"_s},
                           QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch m = name.match(entry.fileName());
        if (!m.hasMatch() || entry.isSymLink() || entry.ownerId() != ::geteuid()
            || processAlive(m.captured(1).toLongLong()))
            continue;
        QDir().rmdir(entry.absoluteFilePath()); // only when empty
    }
}

} // namespace

Office::Office(Settings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_connection(std::make_unique<Connection>())
{
    removeStaleScratch();
    m_connection->pipeName =
        m_settings.pipeName.isEmpty() ? unguessablePipeName() : m_settings.pipeName;
}

Office::~Office()
{
    endIfUnused();
    // Let it finish writing its profile before our caller removes anything.
    Connection &c = *m_connection;
    QDeadlineTimer deadline(10000);
    while (processAlive(c.endingPid) && !deadline.hasExpired())
        QThread::msleep(20);
    if (processAlive(c.endingPid))
        qWarning("office: the office we started (pid %lld) did not end", c.endingPid);
}

bool Office::endIfUnused()
{
    Connection &c = *m_connection;
    // Only an office we started, that still runs, and that we still talk to.
    if (!c.desktop.is() || !processAlive(c.pid))
        return false;
    try {
        std::vector<Reference<css::util::XCloseable>> hidden;
        bool userHasDocument = false;
        Reference<css::container::XEnumeration> all =
            c.desktop->getComponents()->createEnumeration();
        while (all->hasMoreElements()) {
            Reference<css::uno::XInterface> component(all->nextElement(), UNO_QUERY);
            Reference<css::awt::XWindow2> window(windowOf(component), UNO_QUERY);
            if (!m_settings.headless && window.is() && window->isVisible())
                userHasDocument = true;
            else if (Reference<css::util::XCloseable> closeable{component, UNO_QUERY};
                     closeable.is())
                hidden.push_back(closeable);
        }
        if (userHasDocument)
            return false; // the user works in it: the office stays, documents and all
        // Hidden documents are ours and nobody can see them: closing them first keeps
        // terminate() from asking about their changes.
        for (const auto &closeable : hidden) {
            try {
                Reference<css::util::XModifiable> modifiable(closeable, UNO_QUERY);
                if (modifiable.is())
                    modifiable->setModified(false);
                closeable->close(true);
            } catch (const css::uno::Exception &) {
            }
        }
        c.desktop->terminate();
    } catch (const css::uno::Exception &e) {
        qWarning("office: ending the office: %s",
                 rtl::OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
    }
    c.desktop.clear();
    c.context.clear();
    // It may take a moment to go; the next request waits for that before it starts another.
    c.endingPid = c.pid;
    c.pid = 0;
    return true;
}

bool Office::isConnected() const
{
    return m_connection->desktop.is();
}

bool Office::startedByUs() const
{
    // An office that took our request over to a running one exits at once: then the office
    // we talk to is somebody else's.
    return isConnected() && processAlive(m_connection->pid);
}

qint64 Office::processId() const
{
    return m_connection->pid;
}

void Office::connect()
{
    Connection &c = *m_connection;
    if (c.desktop.is())
        return;
    static const QRegularExpression safePipe(u"^[A-Za-z0-9_.-]+$"_s);
    if (!safePipe.match(c.pipeName).hasMatch())
        throw Error(u"   Nome del canale per LibreOffice Writer non valido.   "_s);

    const Reference<css::uno::XComponentContext> local = localContext();
    try {
        const Reference<css::bridge::XUnoUrlResolver> resolver =
            css::bridge::UnoUrlResolver::create(local);
        const rtl::OUString url = connectUrl(c.pipeName);
        auto attach = [&]() -> bool {
            const PipePeer peer = pipePeer(c.pipeName, c.pid);
            if (peer == PipePeer::Stranger) {
                qWarning("office: pipe %s is held by another program", qUtf8Printable(c.pipeName));
                throw Error(
                    u"   Il canale per LibreOffice Writer è occupato da un altro programma: "
                    u"nessun dato gli è stato inviato.   "_s);
            }
            // Nobody listens yet: the office is still starting.
            if (peer == PipePeer::Nobody)
                return false;
            try {
                c.context.set(resolver->resolve(url), UNO_QUERY_THROW);
                c.desktop = css::frame::Desktop::create(c.context);
                return true;
            } catch (const css::connection::NoConnectException &) {
                return false;
            } catch (const css::lang::DisposedException &) {
                // An office that hands our request over to one already running can answer on
                // the pipe and go a moment later; the one that took over answers next.
                c.context.clear();
                c.desktop.clear();
                return false;
            }
        };
        // One we ended is let go first: it may still answer on our pipe, and a new one
        // would hand our request over to it.
        QDeadlineTimer ending(10000);
        while (processAlive(c.endingPid) && !ending.hasExpired())
            QThread::msleep(20);
        c.endingPid = 0;
        // The office we started earlier in the session answers on our pipe.
        if (!attach()) {
            if (!processAlive(c.pid)) {
                QProcess process;
                process.setProgram(m_settings.sofficePath);
                QStringList args{
                    u"--accept=pipe,name=%1;urp;StarOffice.ComponentContext"_s.arg(c.pipeName),
                    u"--norestore"_s,
                    u"--nologo"_s,
                    u"--nodefault"_s,
                    u"--nolockcheck"_s,
                    m_settings.headless ? u"--headless"_s : u"--invisible"_s};
                if (!m_settings.profileDir.isEmpty()) {
                    QDir().mkpath(m_settings.profileDir);
                    args << u"-env:UserInstallation=%1"_s.arg(
                        QUrl::fromLocalFile(QFileInfo(m_settings.profileDir).absoluteFilePath())
                            .toString(QUrl::FullyEncoded));
                }
                process.setArguments(args);
                // Its chatter is not ours.
                process.setStandardInputFile(QProcess::nullDevice());
                process.setStandardOutputFile(QProcess::nullDevice());
                process.setStandardErrorFile(QProcess::nullDevice());
                qint64 pid = 0;
                if (!QFileInfo(m_settings.sofficePath).isExecutable()
                    || !process.startDetached(&pid)) {
                    qWarning("office: cannot start %s", qUtf8Printable(m_settings.sofficePath));
                    throw Error(kNoOffice);
                }
                c.pid = pid;
            }
            QDeadlineTimer deadline(m_settings.startTimeout);
            // A start script that hands our request to an office already running ends at
            // once, and that office answers a moment later; one that ended without that
            // failed, and waiting longer for it gains nothing.
            std::optional<QDeadlineTimer> afterEnd;
            bool attached = false;
            while (!(attached = attach()) && !deadline.hasExpired()) {
                if (!afterEnd && !processAlive(c.pid))
                    afterEnd.emplace(kHandOverTime);
                if (afterEnd && afterEnd->hasExpired())
                    break;
                QThread::msleep(50);
            }
            if (!attached) {
                qWarning("office: no answer on pipe %s", qUtf8Printable(c.pipeName));
                throw Error(u"   LibreOffice Writer non risponde.   "_s);
            }
        }
    } catch (const css::uno::Exception &e) {
        c.context.clear();
        c.desktop.clear();
        fail(e, kNoOffice);
    }
}

std::unique_ptr<Document> Office::newDocument(const QString &templatePath)
{
    const QString path = QFileInfo(templatePath).absoluteFilePath();
    const QString cannotOpen =
        u"   Impossibile aprire il modello \"%1\".   "_s.arg(QFileInfo(templatePath).fileName());
    if (!QFileInfo(path).isFile())
        throw Error(cannotOpen, core::ErrorCode::NotFound);

    Connection &c = *m_connection;
    Reference<css::lang::XComponent> component;
    for (int attempt = 0; attempt < 2 && !component.is(); ++attempt) {
        connect();
        try {
            Reference<css::frame::XComponentLoader> loader(c.desktop, UNO_QUERY_THROW);
            component = loader->loadComponentFromURL(
                fileUrl(path), rtl::OUString("_blank"), 0,
                // A template's macros never run: it fills a document, nothing more.
                props({prop("AsTemplate", Any(true)), prop("Hidden", Any(true)),
                       prop("MacroExecutionMode",
                            Any(sal_Int16(css::document::MacroExecMode::NEVER_EXECUTE)))}));
            if (!component.is()) // what the office does with a file it cannot read
                throw Error(cannotOpen, core::ErrorCode::Damaged);
        } catch (const css::lang::DisposedException &e) {
            // The office died since the last request: start again, once.
            c.desktop.clear();
            c.context.clear();
            if (attempt == 1)
                fail(e, kNoOffice);
        } catch (const css::lang::IllegalArgumentException &e) {
            fail(e, cannotOpen, core::ErrorCode::NotFound);
        } catch (const css::uno::Exception &e) {
            fail(e, cannotOpen);
        }
    }

    auto state = std::make_shared<DocumentState>();
    state->component = component;
    state->context = c.context;
    if (!c.scratch)
        c.scratch = std::make_unique<QTemporaryDir>(
            scratchPrefix() + u"%1-XXXXXX"_s.arg(QCoreApplication::applicationPid()));
    state->snapshotPath = c.scratch->filePath(u"chiuso-%1.doc"_s.arg(++c.documentsMade));
    try {
        if (!Reference<css::text::XTextDocument>(component, UNO_QUERY).is()
            || !isWordProcessorFile(component)) {
            Reference<css::util::XCloseable>(component, UNO_QUERY_THROW)->close(true);
            throw Error(cannotOpen, core::ErrorCode::Damaged);
        }
        watchClose(state);
    } catch (const css::uno::Exception &e) {
        fail(e, cannotOpen);
    }
    return std::unique_ptr<Document>(new Document(state));
}

} // namespace office
