#pragma once

#include "platform/core/error.h"
#include "platform/db/dateformat.h"
#include "platform/dbwidgets/datasource.h"
#include "tests/platform/support/testschema.h"

#include <QStringList>

using namespace Qt::StringLiterals;
using testschema::TestFolder;

// A real archive with sample cards, its tables open, a data source per table, and an error
// handler that records the texts it is given.
struct Fixture
{
    TestFolder folder;
    testschema::Archive a;
    dbw::DataSource cards;
    dbw::DataSource tipologia;
    QStringList errors;
    int aborts = 0;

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
        cards.setErrorHandler(handler());
        tipologia.setErrorHandler(handler());
    }

    dbw::ErrorHandler handler()
    {
        return [this](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const core::Abort &) {
                ++aborts;
            } catch (const core::Error &e) {
                errors << e.text();
            } catch (const std::exception &e) {
                errors << QString::fromUtf8(e.what());
            }
        };
    }

    db::Table &t() { return a.cards(); }
    db::Table &tip() { return a.tipologia(); }
};
