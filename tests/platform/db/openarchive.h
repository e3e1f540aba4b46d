#pragma once

#include "platform/db/table.h"
#include "tests/platform/support/testschema.h"

#include <QStringList>

using testschema::TestFolder;

// A fresh archive of sample cards in a temporary folder, connected, with its tables open.
struct OpenArchive
{
    TestFolder folder;
    testschema::Archive a;
    explicit OpenArchive(int cards = 20) : folder(cards)
    {
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
    }
    db::Table &t() { return a.cards(); }
};

// The names of the cards in the order of the view.
inline QStringList cardNames(db::Table &t)
{
    QStringList out;
    for (int i = 0; i < t.recordCount(); ++i)
        out << t.textAt(i, testschema::card::Cognome_Nome);
    return out;
}
