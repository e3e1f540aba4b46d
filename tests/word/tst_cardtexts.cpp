// The current card's texts that a document from a template takes, over a real archive.

#include "archive/archive.h"
#include "platform/db/table.h"
#include "tests/support/testarchive.h"
#include "word/cardtexts.h"

#include <QTest>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace {

// The state the card table is in when the texts are taken. Every state but None starts from a
// posted card of Rossi; the last two then leave an edit or a second, new card open.
enum class Card { None, Saved, EditNotSaved, NewNotSaved };

// The stored fields the placeholders name, in the order they are replaced.
const QStringList kStoredFields = {
    u"ID_Anagrafica"_s,
    u"Cognome_Nome"_s,
    u"Indirizzo"_s,
    u"Citta"_s,
    u"Telefono"_s,
    u"Fax"_s,
    u"Cellulare"_s,
    u"Email"_s,
    u"Tipologia"_s,
    u"Gruppo"_s,
    u"Zona"_s,
    u"Contatto"_s,
    u"Note"_s,
    u"Primo_contatto"_s,
    u"Esito_primo"_s,
    u"Prossimo_appuntamento"_s,
    u"Note_Prossimo"_s,
    u"Acquisti_fatti"_s,
    u"Possibilita_future"_s,
    u"Scheda_creata"_s,
    u"Scheda_modificata"_s,
};

using Texts = QMap<QString, QString>;

} // namespace

// QTest keeps the column in a QVariant, which needs the type declared. The macro specialises a Qt
// template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(Card)

class TestCardTexts : public QObject
{
    Q_OBJECT

private slots:
    void currentCard_data()
    {
        QTest::addColumn<Card>("card");
        QTest::addColumn<Texts>("expected"); // some of the fields; empty: no texts at all
        QTest::newRow("no current card") << Card::None << Texts{};
        // The date and time were set without seconds, yet the text carries ":00". Primo_contatto
        // is never set and must still come back, with an empty text.
        QTest::newRow("saved card") << Card::Saved
                                    << Texts{{u"Cognome_Nome"_s, u"Rossi Mario"_s},
                                             {u"Note"_s, u"riga uno\r\nriga due"_s},
                                             {u"Prossimo_appuntamento"_s, u"15/03/2024 10:30:00"_s},
                                             {u"Primo_contatto"_s, QString()}};
        // Only the name is changed in the edit, so Citta has to come from the stored part of the
        // same card.
        QTest::newRow("edit not saved yet: what the card shows")
            << Card::EditNotSaved
            << Texts{{u"Cognome_Nome"_s, u"Bianchi Anna"_s}, {u"Citta"_s, u"Udine"_s}};
        // The new card has no number before it is posted, so its ID text is empty, although a
        // posted card is in the table too.
        QTest::newRow("new card not saved yet")
            << Card::NewNotSaved
            << Texts{{u"ID_Anagrafica"_s, QString()}, {u"Cognome_Nome"_s, u"Verdi Luca"_s}};
    }
    void currentCard()
    {
        QFETCH(Card, card);
        QFETCH(Texts, expected);
        // Declared before the archive, so it is destroyed after it and the files outlast the
        // connection.
        TestFolder folder(0);
        archive::Archive a;
        // The order counts: the path, then the connection, then the tables, and only then the card
        // table.
        a.database().setDatabase(folder.archive());
        a.database().connectArchive();
        a.openTables();
        db::Table &t = a.cards();
        if (card != Card::None) {
            t.insert();
            t.setValue(card::Cognome_Nome, u"Rossi Mario"_s);
            t.setValue(card::Citta, u"Udine"_s);
            t.setValue(card::Note, u"riga uno\r\nriga due"_s);
            t.setValue(card::Prossimo_appuntamento, QDateTime(QDate(2024, 3, 15), QTime(10, 30)));
            t.post();
        }
        if (card == Card::EditNotSaved) {
            t.edit();
            t.setValue(card::Cognome_Nome, u"Bianchi Anna"_s);
        } else if (card == Card::NewNotSaved) {
            t.insert();
            t.setValue(card::Cognome_Nome, u"Verdi Luca"_s);
        }

        const word::CardTexts texts = word::currentCardTexts(t);
        // With no current card there must be no entries at all, not a list of fields with empty
        // texts.
        if (expected.isEmpty()) {
            QVERIFY(texts.isEmpty());
            return;
        }
        QStringList names;
        for (const auto &[name, text] : texts)
            names << name;
        // This comes before the loop for a reason: once the names match in order, a field's
        // position in kStoredFields is also its position in texts. Cognome_Nome, for example, is
        // entry 1 in both.
        QCOMPARE(names, kStoredFields); // the calculated print flag is not among them
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(texts.at(int(kStoredFields.indexOf(it.key()))).second, it.value());
        // Taking the texts saves nothing.
        QCOMPARE(t.isEditing(), card == Card::EditNotSaved || card == Card::NewNotSaved);
    }
};

QTEST_GUILESS_MAIN(TestCardTexts)
#include "tst_cardtexts.moc"
