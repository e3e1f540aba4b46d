#include "archive/archive.h"

#include "platform/core/error.h"
#include "platform/db/sqlite.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace archive {

Archive::Archive(QObject *parent) : QObject(parent), m_database(new db::Database(this))
{
    m_database->setObjectName(u"Database"_s);
    m_cards = new db::Table(m_database, cardTableName(), cardFields(), this);
    m_cards->setObjectName(cardTableName());
    m_cards->setSortedBy(cardDefaultSort());
    for (Category c : allCategories()) {
        auto *t = new db::Table(m_database, categoryInfo(c).table, categoryFields(c), this);
        t->setObjectName(categoryInfo(c).table);
        t->setSortedBy(categoryDefaultSort());
        m_categories[int(c)] = t;
    }
}

void Archive::openTables()
{
    tipologia().open();
    zona().open();
    quirella().open();
    gruppo().open();
    cards().open();
}

void Archive::closeTables()
{
    cards().close();
    for (Category c : allCategories())
        category(c).close();
}

void createArchive(const QString &path, const QString &password)
{
    if (QFileInfo::exists(path))
        throw core::Error(core::ErrorCode::Io,
                        u"   La cartella contiene già un archivio: %1   "_s.arg(path));
    sqlite3 *h = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &h,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    struct Closer
    {
        sqlite3 *h;
        ~Closer() { sqlite3_close_v2(h); }
    } closer{h};
    if (rc != SQLITE_OK)
        throw core::Error(core::ErrorCode::Io,
                        core::withDetail(u"Impossibile creare l'archivio %1: la cartella manca o non "
                                       u"si può scrivere."_s.arg(path),
                                       db::engineMessage(h)));
    if (!password.isEmpty()) {
        const QByteArray key = password.toUtf8();
        sqlite3_key(h, key.constData(), int(key.size()));
    }
    try {
        db::exec(h, u"BEGIN"_s);
        for (const QString &sql : createStatements())
            db::exec(h, sql);
        db::exec(h, u"COMMIT"_s);
    } catch (...) {
        sqlite3_close_v2(h);
        closer.h = nullptr;
        QFile::remove(path);
        throw;
    }
}

} // namespace archive
