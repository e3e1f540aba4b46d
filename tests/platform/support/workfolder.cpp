/*
 * Gives tests raw access to the files of a temporary folder and to the SQLite archive in it. sql()
 * and scalar() each open a connection of their own, apply the key, run one text and close again,
 * so no handle is kept between calls. An engine error arrives as core::Error and is turned into a
 * QtTest failure here.
 */
#include "tests/platform/support/workfolder.h"

#include "platform/core/error.h"
#include "platform/db/sqlite.h"

#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

QString WorkFolder::archive() const
{
    return file(u"schedario.mdb"_s);
}

QByteArray WorkFolder::read(const QString &name) const
{
    QFile f(file(name));
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WorkFolder::write(const QString &name, const QByteArray &bytes) const
{
    QFile f(file(name));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

namespace {
struct Conn
{
    sqlite3 *h = nullptr;
    Conn(const QString &path, const QString &password)
    {
        // Without the create flag, a missing archive is not made anew as an empty database.
        sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE, nullptr);
        db::applyKey(h, password.toUtf8());
    }
    ~Conn() { sqlite3_close_v2(h); }
};

// The engine's error fails the running test, naming the statement, instead of leaving the
// test program as an exception QtTest does not catch.
void failWith(const QString &statement, const core::Error &e)
{
    QTest::qFail(qPrintable(statement + u": "_s + e.text().trimmed()), __FILE__, __LINE__);
}
} // namespace

void WorkFolder::sql(const QString &statement, const QString &password) const
{
    try {
        Conn c(archive(), password);
        db::exec(c.h, statement);
    } catch (const core::Error &e) {
        failWith(statement, e);
    }
}

QString WorkFolder::scalar(const QString &query, const QString &password, const QString &name) const
{
    try {
        Conn c(name.isEmpty() ? archive() : file(name), password);
        db::Statement st(c.h, query);
        if (!st.step())
            return {};
        const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(st.get(), 0));
        // SQL NULL comes as a null pointer, so NULL, no row and an error all give an empty string.
        return t ? QString::fromUtf8(t) : QString();
    } catch (const core::Error &e) {
        failWith(query, e);
        return {};
    }
}
