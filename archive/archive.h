#pragma once

#include "archive/schema.h"
#include "platform/db/database.h"

#include <QObject>

#include <functional>

namespace db {
class Table;
}

namespace archive {

// The database component and the five table components, owned as Qt children. Whoever
// builds it (the main window) hooks the card table's events.
class Archive final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Archive)

public:
    explicit Archive(QObject *parent = nullptr);

    db::Database &database() { return *m_database; }
    db::Table &cards() { return *m_cards; }
    db::Table &category(Category c) { return *m_categories[int(c)]; }
    db::Table &tipologia() { return category(Category::Tipologia); }
    db::Table &gruppo() { return category(Category::Gruppo); }
    db::Table &zona() { return category(Category::Zona); }
    db::Table &quirella() { return category(Category::Quirella); }

    // Opens Tipologia, Zona, Quirella, Gruppo, Anagrafica in this order; a failing one leaves
    // those before it open.
    void openTables();
    void closeTables();

private:
    db::Database *m_database;
    db::Table *m_cards;
    db::Table *m_categories[4];
};

// Creates a new, empty archive with the five tables; with a password it is encrypted.
// Throws core::Error when the file exists or cannot be written.
void createArchive(const QString &path, const QString &password);

// The stored keys of the card list's default order made, or those other programs left stale
// computed, so that a start shows its first screen without reading every card. For an archive
// nobody else has open; progress from 0 to 1. Throws core::Error; on failure nothing changed.
void keepCardOrder(const QString &path, const QString &password,
                   const std::function<void(double)> &progress = {});
// Whether keepCardOrder would write nothing: the keys are there and none is stale. Throws
// core::Error when the archive cannot be opened.
bool cardOrderKept(const QString &path, const QString &password);

} // namespace archive
