#include "archive/serverfile.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace archive::serverfile {

namespace {

// A connection file is a few lines; anything far larger is not one.
constexpr qint64 MaxSize = 64 * 1024;

[[noreturn]] void damaged(const QString &why)
{
    throw core::Error(
        core::ErrorCode::Damaged,
        core::withDetail(u"Il file di collegamento al server (schedario.server) non è "
                         u"leggibile."_s,
                         why));
}

[[noreturn]] void badAddress(const QString &why)
{
    throw core::Error(core::ErrorCode::InvalidValue,
                      u"   Indirizzo del server non valido: %1.   "_s.arg(why));
}

// Writes *port only when the text is a number from 1 to 65535, so a refused value leaves the
// caller's port as it was.
bool validPort(const QString &text, int *port)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

// A value on one line: the file is read back line by line.
QByteArray line(const char *key, const QString &value)
{
    QString v = value;
    // Without this a value could open a line of its own: "a\nuser=b" would be read back as a
    // second key, while now it stays one line, "auser=b".
    v.remove(u'\n').remove(u'\r');
    return QByteArray(key) + '=' + v.toUtf8() + '\n';
}

} // namespace

QString path(const QString &folder)
{
    return QDir(folder).filePath(FileName.toString());
}

bool exists(const QString &folder)
{
    return QFileInfo(path(folder)).isFile();
}

db::PgParams read(const QString &folder)
{
    const QString file = path(folder);
    const QFileInfo info(file);
    if (!info.isFile())
        throw core::Error(core::ErrorCode::NotFound,
                          u"   Il file di collegamento al server %1 non esiste.   "_s.arg(file));
    // Checked before opening, so an oversized file is refused without being loaded; the read below
    // is bounded as well.
    if (info.size() > MaxSize)
        damaged(u"il file è troppo grande"_s);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw core::Error(core::ErrorCode::Io, u"   Impossibile leggere il file %1: %2.   "_s.arg(
                                                   file, f.errorString()));
    return parse(f.read(MaxSize + 1));
}

db::PgParams parse(const QByteArray &text)
{
    db::PgParams p;
    // Stays in force when the file has no "port" line.
    p.port = 5432;
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        // Trimming also takes off the '\r' that a file with Windows line ends leaves at the end of
        // each line.
        const QString l = QString::fromUtf8(lines[n]).trimmed();
        // Section headers are skipped like comments, so "[server]" is neither required nor
        // checked.
        if (l.isEmpty() || l.startsWith(u'#') || l.startsWith(u';') || l.startsWith(u'['))
            continue;
        const qsizetype eq = l.indexOf(u'=');
        // -1 means there is no '=' and 0 means there is nothing before it; both are refused. The
        // message counts lines from 1.
        if (eq <= 0)
            damaged(u"riga %1: manca il segno =."_s.arg(n + 1));
        const QString key = l.left(eq).trimmed().toLower();
        // Only the first '=' separates, so a value may contain others. When a key is repeated, the
        // last line wins.
        const QString value = l.mid(eq + 1).trimmed();
        if (key == u"host")
            p.host = value;
        else if (key == u"port") {
            if (!validPort(value, &p.port))
                damaged(u"riga %1: la porta «%2» non è un numero da 1 a 65535."_s.arg(n + 1).arg(
                    value));
        } else if (key == u"database")
            p.dbname = value;
        else if (key == u"user")
            p.user = value;
        else if (key == u"sslmode")
            p.sslmode = value;
        else if (key == u"sslrootcert")
            p.sslrootcert = value;
        // Other keys, a password among them, are not ours to read.
    }
    // These checks wait for the end of the loop because the keys may come in any order.
    if (p.host.isEmpty())
        damaged(u"manca l'indirizzo del server (host)."_s);
    if (p.dbname.isEmpty())
        damaged(u"manca il nome del database (database)."_s);
    if (p.user.isEmpty())
        damaged(u"manca il nome del ruolo (user)."_s);
    return p;
}

QByteArray format(const db::PgParams &p)
{
    // parse() skips these three lines, as they start with '#' or '['.
    QByteArray text = "# Quirella: lo schedario dell'ufficio sul server PostgreSQL.\n"
                      "# La password non si scrive qui: il programma la chiede all'avvio.\n"
                      "[server]\n";
    text += line("host", p.host);
    text += line("port", QString::number(p.port));
    text += line("database", p.dbname);
    text += line("user", p.user);
    text += line("sslmode", p.sslmode);
    text += line("sslrootcert", p.sslrootcert);
    return text;
}

void write(const QString &folder, const db::PgParams &params)
{
    // QSaveFile replaces the target only in commit(), so a failed write leaves the previous
    // connection file in place.
    QSaveFile f(path(folder));
    if (!f.open(QIODevice::WriteOnly) || f.write(format(params)) < 0 || !f.commit())
        throw core::Error(core::ErrorCode::Io, u"   Impossibile scrivere il file %1: %2.   "_s.arg(
                                                   path(folder), f.errorString()));
}

db::PgParams parseAddress(const QString &address, const QString &defaultRole)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != u"postgresql" && url.scheme() != u"postgres"))
        badAddress(u"si scrive postgresql://SERVER[:PORTA]/DATABASE"_s);
    // Refused outright, not dropped, so that the user learns it does not belong there.
    if (!url.password().isEmpty())
        badAddress(u"la password non si scrive nell'indirizzo, il programma la chiede"_s);
    db::PgParams p;
    p.host = url.host();
    if (p.host.isEmpty())
        badAddress(u"manca il server"_s);
    p.port = url.port(5432);
    if (p.port < 1 || p.port > 65535)
        badAddress(u"la porta non è valida"_s);
    // The path starts with '/', which mid(1) removes: "/studio" gives "studio". A further '/' as
    // in "/a/b" is refused.
    p.dbname = url.path(QUrl::FullyDecoded).mid(1);
    if (p.dbname.isEmpty() || p.dbname.contains(u'/'))
        badAddress(u"manca il nome del database dopo il server"_s);
    p.user = url.userName().isEmpty() ? defaultRole : url.userName(QUrl::FullyDecoded);
    const QUrlQuery query(url);
    // Unlike parse(), which passes over unknown keys, an unknown option here is an error, so a
    // mistyped "sslmod" does not go unnoticed.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key == u"sslmode")
            p.sslmode = value;
        else if (key == u"sslrootcert")
            p.sslrootcert = value;
        else
            badAddress(u"l'opzione «%1» non è prevista (solo sslmode e sslrootcert)"_s.arg(key));
    }
    // Checked now, not at the first connection.
    db::effectiveSslMode(p);
    return p;
}

} // namespace archive::serverfile
