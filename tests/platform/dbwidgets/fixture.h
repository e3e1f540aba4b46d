#pragma once

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/dbwidgets/datasource.h"
#include "tests/platform/support/testschema.h"

#include <QStringList>

using namespace Qt::StringLiterals;
using testschema::TestFolder;

// The window's sink in the tests: records the texts it is given and counts the silent aborts.
struct RecordingSink final : core::ErrorSink
{
    QStringList texts;
    int aborts = 0;

    void report(std::exception_ptr failure) noexcept override
    {
        try {
            std::rethrow_exception(failure);
        } catch (const core::Abort &) {
            ++aborts;
        } catch (const core::Error &e) {
            texts << e.text();
        } catch (const std::exception &e) {
            texts << QString::fromUtf8(e.what());
        } catch (...) {
        }
    }
};

// A real archive with sample cards, its tables open, and a data source per table reporting to
// one recording sink.
struct Fixture
{
    TestFolder folder;
    testschema::Archive a;
    RecordingSink sink;
    QStringList &errors = sink.texts;
    int &aborts = sink.aborts;
    dbw::DataSource cards{sink};
    dbw::DataSource tipologia{sink};

    explicit Fixture(int cardCount = 20) : folder(cardCount)
    {
        // The sample kind of contact "Passaparola" is longer than the field's ten characters,
        // so a card holding it could not be saved after an edit.
        if (cardCount >= 0) {
            folder.sql(
                u"UPDATE Anagrafica SET Contatto = 'Parola' WHERE Contatto = 'Passaparola'"_s);
            folder.sql(u"UPDATE Quirella SET Contatto = 'Parola' WHERE Contatto = 'Passaparola'"_s);
        }
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        cards.setTable(&a.cards());
        tipologia.setTable(&a.tipologia());
    }

    db::Table &t() { return a.cards(); }
    db::Table &tip() { return a.tipologia(); }
};
