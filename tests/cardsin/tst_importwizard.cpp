// The import dialog as a user goes through it: settings and preview, columns matched and left
// out, the duplicates beside the cards they match, the vCard categories, the result.

#include "archive/archive.h"
#include "cardsin/importwizard.h"
#include "platform/db/table.h"
#include "tests/support/testarchive.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace Qt::StringLiterals;
namespace card = archive::card;
using cardsin::ImportWizard;

// Each test builds its own Fixture, with a fresh archive and wizard, and drives the dialog through
// its widgets; the outcome is then read from the database as well as from the pages.
class TestImportWizard : public QObject
{
    Q_OBJECT

    struct Fixture
    {
        // Members are destroyed in reverse order, so the wizard goes before the warnings, the
        // archive and the folder it works with. Keep it declared last.
        TestFolder folder{0};
        archive::Archive a;
        QStringList warnings;
        std::unique_ptr<ImportWizard> wizard;

        Fixture()
        {
            // Rossi is the card both tests run into: by name in the CSV, by phone number in the
            // vCards. He has no appointment, which leaves one to be filled in.
            folder.sql(u"INSERT INTO Anagrafica (Cognome_Nome, Telefono) VALUES ('Rossi Mario', "
                       u"'051 111111')"_s);
            folder.sql(u"INSERT INTO Zona (Zona, Ordine) VALUES ('Nord', 10)"_s);
            a.database().setDatabase(folder.archive());
            a.database().connectArchive();
            // The callback collects the warnings in a list, where a test can count them.
            wizard = std::make_unique<ImportWizard>(a.database(), folder.path(),
                                                    [this](const QString &t) { warnings << t; });
            wizard->show();
        }
        QString file(const QString &name, const QByteArray &bytes)
        {
            folder.write(name, bytes);
            return folder.file(name);
        }
        // The combo box sits inside a holder widget in the cell, so it is searched for among the
        // children. The result is null when the cell has no widget.
        QComboBox *cellBox(QTableWidget *t, int row, int column)
        {
            QWidget *holder = t->cellWidget(row, column);
            return holder ? holder->findChild<QComboBox *>() : nullptr;
        }
    };

private slots:
    void csvGoesThroughSettingsColumnsAndDuplicates()
    {
        Fixture fx;
        ImportWizard &w = *fx.wizard;
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.fileEdit()->setText(fx.file(u"clienti.csv"_s,
                                      "Ragione sociale;Telefono;Zona;Prossimo appuntamento\n"
                                      "Rossi Mario;;Centro;01/02/2027\n"
                                      "Bar Sport;051 222222;Centro;\n"
                                      "\"Aperta;senza fine\n"));
        w.next();
        // Unbalanced quotes: shown on the settings page, and it does not go on.
        QCOMPARE(w.currentId(), int(ImportWizard::SettingsPage));
        auto *error = w.findChild<QLabel *>(u"errore_impostazioni"_s);
        QVERIFY(error->isVisible());
        QVERIFY(error->text().contains(u"Le virgolette aperte alla riga 4"_s));
        w.next();
        QCOMPARE(w.currentId(), int(ImportWizard::SettingsPage));
        // Only the refused attempt to leave the page warns; arriving on it with the error showed
        // the label alone.
        QCOMPARE(fx.warnings.size(), 1);
        // Without quotes the file reads: the preview follows the settings.
        auto *quote = w.findChild<QComboBox *>(u"virgolette"_s);
        quote->setCurrentIndex(quote->findData(QString()));
        QVERIFY(!error->isVisible());
        QVERIFY(w.encodingBox()->currentText().contains(u"rilevata"_s));
        QCOMPARE(w.separatorBox()->currentData().toString(), u";"_s);
        QVERIFY(w.headerBox()->isChecked());
        // The header is not counted, and the line with the stray quote is now an ordinary third
        // row.
        QCOMPARE(w.previewTable()->rowCount(), 3);
        QCOMPARE(w.previewTable()->horizontalHeaderItem(0)->text(), u"Ragione sociale"_s);
        QCOMPARE(w.previewTable()->item(1, 1)->text(), u"051 222222"_s);
        // The file has no comma, so each line collapses into a single column. The semicolon is
        // then put back, as the next pages need the four columns.
        w.separatorBox()->setCurrentIndex(w.separatorBox()->findData(u","_s));
        QCOMPARE(w.previewTable()->columnCount(), 1);
        w.separatorBox()->setCurrentIndex(w.separatorBox()->findData(u";"_s));

        w.next();
        QCOMPARE(w.currentId(), int(ImportWizard::ColumnsPage));
        QTableWidget *columns = w.columnsTable();
        // One row here for each column of the file; the box in column 2 holds the field it goes
        // to, already proposed from the header.
        QCOMPARE(columns->rowCount(), 4);
        QCOMPARE(fx.cellBox(columns, 0, 2)->currentText(), u"Ragione sociale"_s);
        QCOMPARE(fx.cellBox(columns, 3, 2)->currentText(), u"Prossimo appuntamento (data)"_s);
        // The sample skips Rossi's empty phone and joins the other two values. "senza fine" is the
        // second field of the unquoted last line.
        QCOMPARE(columns->item(1, 1)->text(), u"051 222222  ·  senza fine"_s);
        // The zone left out.
        QComboBox *zona = fx.cellBox(columns, 2, 2);
        QCOMPARE(zona->currentText(), u"Zona"_s);
        // The entry is found by its value, not its position, so the order of the list can change.
        zona->setCurrentIndex(zona->findData(int(cardsin::Target::None)));

        w.next();
        QCOMPARE(w.currentId(), int(ImportWizard::CheckPage));
        QTableWidget *dups = w.duplicatesTable();
        // Of the three rows only Rossi's matches a card. The row shows the incoming name, the
        // existing card, the reason for the match and the action.
        QCOMPARE(dups->rowCount(), 1);
        QCOMPARE(dups->item(0, 1)->text(), u"Rossi Mario"_s);
        QCOMPARE(dups->item(0, 2)->text(), u"Rossi Mario\n051 111111"_s);
        QCOMPARE(dups->item(0, 3)->text(), u"stesso nome"_s);
        QCOMPARE(fx.cellBox(dups, 0, 4)->currentText(), u"Salta"_s);
        // One click changes the action of every duplicate; the box must follow.
        QTest::mouseClick(w.findChild<QPushButton *>(u"completa_tutti"_s), Qt::LeftButton);
        QCOMPARE(fx.cellBox(dups, 0, 4)->currentText(), u"Completa l'esistente"_s);
        // "Centro" would be a new zone, but its column was left out, so there is nothing to
        // create.
        QCOMPARE(w.newValuesList()->count(), 0);
        // The last line, unquoted, has no field but its name: a card of its own.
        QCOMPARE(w.findChild<QListWidget *>(u"righe_rifiutate"_s)->count(), 0);

        // The spy has to be in place before next(), because that step runs the import.
        QSignalSpy imported(&w, &ImportWizard::cardsImported);
        w.next();
        QCOMPARE(w.currentId(), int(ImportWizard::ResultPage));
        QCOMPARE(imported.count(), 1);
        // Three rows in all: Bar Sport and the last line are added, Rossi is completed.
        QCOMPARE(w.resultLabel()->text(),
                 u"Schede aggiunte: 2\nSchede esistenti completate: 1\nRighe saltate: 0\n"
                 u"Righe rifiutate: 0"_s);
        // 01/02/2027 is read day first, so it is 1 February.
        QCOMPARE(fx.folder.scalar(u"SELECT Prossimo_appuntamento FROM Anagrafica WHERE "
                                  u"Cognome_Nome = 'Rossi Mario'"_s),
                 u"2027-02-01 00:00:00"_s);
        // Neither the cards nor the zone table took anything from the excluded column: Nord, there
        // from the start, is still the single zone.
        QCOMPARE(fx.folder.scalar(u"SELECT COUNT(*) FROM Anagrafica WHERE Zona IS NOT NULL"_s),
                 u"0"_s);
        QCOMPARE(fx.folder.scalar(u"SELECT COUNT(*) FROM Zona"_s), u"1"_s);
    }

    void vcardCategoriesGoWhereTheUserSays()
    {
        Fixture fx;
        ImportWizard &w = *fx.wizard;
        w.fileEdit()->setText(fx.file(
            u"rubrica.vcf"_s, "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Bianchi Ada\r\n"
                              "CATEGORIES:Nord,Amici\r\nEND:VCARD\r\n"
                              "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Neri Luca\r\nTEL:051 111111\r\n"
                              "CATEGORIES:Campania\r\nEND:VCARD\r\n"));
        w.next();
        // A vCard has no separators or columns to settle, so the wizard goes from the file
        // straight to the categories.
        QCOMPARE(w.currentId(), int(ImportWizard::CategoriesPage));
        QTableWidget *cats = w.categoriesTable();
        // Nord, Amici and Campania, in the order the cards mention them.
        QCOMPARE(cats->rowCount(), 3);
        QCOMPARE(cats->item(0, 0)->text(), u"Nord"_s);
        // Already a zone: proposed there; the others left out until the user says.
        QCOMPARE(fx.cellBox(cats, 0, 2)->currentText(), u"Zona"_s);
        QCOMPARE(fx.cellBox(cats, 1, 2)->currentText(), u"(non importare)"_s);
        QComboBox *campania = fx.cellBox(cats, 2, 2);
        campania->setCurrentIndex(campania->findData(int(archive::Category::Zona)));
        w.next();
        QCOMPARE(w.currentId(), int(ImportWizard::CheckPage));
        // Neri's phone is Rossi's: shown, skipped unless chosen otherwise.
        QCOMPARE(w.duplicatesTable()->rowCount(), 1);
        QCOMPARE(w.duplicatesTable()->item(0, 3)->text(),
                 u"stesso numero di telefono (051 111111)"_s);
        // Campania alone would be created: Nord exists already and Amici is not imported.
        QCOMPARE(w.newValuesList()->count(), 1);
        QCOMPARE(w.newValuesList()->item(0)->text(), u"Zona: Campania"_s);
        fx.cellBox(w.duplicatesTable(), 0, 4)->setCurrentIndex(1); // add anyway
        w.next();
        QCOMPARE(w.currentId(), int(ImportWizard::ResultPage));
        // The inner query sorts by name to give the joined text a steady order. Without ifnull, a
        // card with no zone would make the whole expression NULL, and group_concat would drop
        // Rossi.
        QCOMPARE(fx.folder.scalar(u"SELECT group_concat(Cognome_Nome || '=' || "
                                  u"ifnull(Zona, ''), ',') FROM (SELECT * FROM Anagrafica "
                                  u"ORDER BY Cognome_Nome)"_s),
                 u"Bianchi Ada=Nord,Neri Luca=Campania,Rossi Mario="_s);
        // The new zone is placed after the existing one, ten further on: Nord has 10, Campania
        // gets 20.
        QCOMPARE(fx.folder.scalar(u"SELECT group_concat(Zona || Ordine, ',') FROM Zona"_s),
                 u"Nord10,Campania20"_s);
    }
};

// The wizard is made of widgets, so this main creates a full QApplication.
QTEST_MAIN(TestImportWizard)
#include "tst_importwizard.moc"
