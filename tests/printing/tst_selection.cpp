// The print selection dialog on the offscreen platform, over a real archive's category tables.

#include "archive/archive.h"
#include "platform/db/table.h"
#include "printing/frm_stampa.h"
#include "tests/support/testarchive.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>

using namespace Qt::StringLiterals;
namespace cf = archive::categoryField;

// Drives the print selection dialog through Qt Test, where each test function builds its own Open:
// a temporary archive folder, an archive connected to it and the dialog over that archive. Tests
// set the widgets directly, and some use showAndPress to show the dialog, make choices and end it
// with a key. They then compare the widgets with selection(), which holds the last confirmed
// choice, or with layoutPath(). Showing the dialog is what refreshes its lists, so a test that
// changes layouts or categories has to hide it and show it again.
class TestSelection : public QObject
{
    Q_OBJECT

    struct Open
    {
        // Members are built in this order and destroyed in reverse, so the dialog goes before the
        // archive it was built on, and the folder goes last.
        TestFolder folder;
        archive::Archive a;
        Tfrm_stampa dialog{a};
        explicit Open(const QStringList &layouts = {u"elenco.frf"_s})
        {
            // The zones in an order of their own, unlike the order they were added in.
            folder.sql(u"UPDATE Zona SET Ordine = 100 - Ordine WHERE Zona <> 'Emilia'"_s);
            // The zone order is rewritten before the archive connects, so the tables open on the
            // changed rows. An Ordine of 2 becomes 98 and one of 3 becomes 97, which swaps the
            // two.
            a.database().setDatabase(folder.archive());
            a.database().connectArchive();
            a.openTables();
            // An empty list makes no stampe folder at all; noLayoutGivesAnEmptyPath depends on
            // that for its missing folder case.
            if (!layouts.isEmpty())
                QDir(folder.path()).mkdir(u"stampe"_s);
            // A bare root element is enough content here, since the tests look at the files' names
            // and paths.
            for (const QString &name : layouts)
                folder.write(u"stampe/"_s + name, "<quirella-report version=\"1\"/>");
            dialog.setWorkFolder(folder.path());
        }
        // No separator is added, so this relies on folder.path() ending in one.
        QString layouts() const { return folder.path() + u"stampe"_s; }
    };

    // Texts in index order with duplicates kept, so a test can count a text that appears twice.
    static QStringList items(const QComboBox *combo)
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }
    static QStringList items(const QListWidget *list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    // The content a category combo should have: the fixed entry, then each row's Valore in the
    // table's current order. Combo index i therefore stands for table row i - 1.
    static QStringList rows(db::Table &t)
    {
        QStringList out{u"Tutti"_s};
        for (int i = 0; i < t.recordCount(); ++i)
            out << t.textAt(i, cf::Valore);
        return out;
    }

    // Shows the dialog, presses a key in the layout list (where the focus would be) and
    // returns the dialog's result.
    static int showAndPress(Tfrm_stampa &d, Qt::Key key,
                            const std::function<void()> &whileShown = {})
    {
        // Showing comes before the choices, because it refreshes the lists and puts the layout
        // list back on its first row.
        d.show();
        if (whileShown)
            whileShown();
        // The key goes to the list and not to the dialog, so the tests also cover its way from the
        // focused list up to the dialog.
        QTest::keyClick(d.scegli(), key);
        // -1 means that the key left the dialog open. It can't be mistaken for a result, as
        // Rejected is 0 and Accepted is 1.
        return d.isVisible() ? -1 : d.result();
    }

private slots:
    void controlsHaveTheirNamesTextsAndPlaces_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("place"); // width 0: only the position is fixed
        auto row = [](const char *name, const QString &text, QRect place) {
            QTest::newRow(name) << QString::fromLatin1(name) << text << place;
        };
        row("Label9", u"Tipologia"_s, {8, 12, 0, 0});
        row("sel_tipologia", u"Tutti"_s, {64, 8, 197, 21});
        row("Label10", u"Gruppo"_s, {8, 36, 0, 0});
        row("sel_gruppo", u"Tutti"_s, {64, 32, 197, 21});
        row("Label11", u"Zona"_s, {8, 60, 0, 0});
        row("sel_zona", u"Tutti"_s, {64, 56, 197, 21});
        row("Label12", u"Contatto"_s, {8, 84, 0, 0});
        row("sel_contatto", u"Tutti"_s, {64, 80, 197, 21});
        row("rb_tutti", u"Tutte le schede"_s, {68, 104, 193, 21});
        row("rb_prox", u"Solo prossimi appuntamenti"_s, {68, 124, 193, 17});
        row("Label1", u"Tracciato"_s, {8, 148, 0, 0});
        // A list is neither label, button nor combo, so the test finds no text for it and the
        // expected one is empty.
        row("scegli", QString(), {64, 144, 197, 97});
        row("BitBtn2", u"Annulla"_s, {57, 244, 75, 25});
        row("BitBtn1", u"Stampa"_s, {135, 244, 75, 25});
    }

    // Under another style, a dark palette and a larger font, every text is shown whole:
    // the dialog grows to what they need, and nothing overlaps.
    void textsFitUnderAnyStyleAndFont()
    {
        // Font and palette belong to the whole application, and the other tests measure the dialog
        // against its designed size, so both have to be put back.
        const QFont before = QApplication::font();
        const QPalette palette = QApplication::palette();
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(40, 40, 40));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(50, 50, 50));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        // Palette and font are set before the dialog exists, so it is built under them from the
        // start.
        QApplication::setPalette(dark);
        QFont big = before;
        big.setPointSizeF(before.pointSizeF() * 1.6);
        QApplication::setFont(big);
        // A failed QVERIFY returns from the function at once; the guard restores the settings on
        // that path too.
        const auto restore = qScopeGuard([&] {
            QApplication::setFont(before);
            QApplication::setPalette(palette);
        });
        // Declared after the guard, so the dialog is destroyed before the old font and palette
        // return.
        Open o;
        o.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&o.dialog));
        QList<QWidget *> shown;
        // The search also finds widgets nested inside the combos and the list. Their geometry is
        // relative to their own parent, so only direct children can be compared with the dialog's
        // rectangle.
        for (QWidget *w : o.dialog.findChildren<QWidget *>()) {
            if (!w->isVisible() || w->parentWidget() != &o.dialog)
                continue;
            shown << w;
            QVERIFY2(o.dialog.rect().contains(w->geometry()), qPrintable(w->objectName()));
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QComboBox *>(w)) {
                // A combo may be narrower than its hint, which depends on its entries, but a
                // button may not. The height is checked for both.
                QVERIFY2(w->width() >= w->sizeHint().width() || qobject_cast<QComboBox *>(w),
                         qPrintable(w->objectName()));
                QVERIFY2(w->height() >= w->minimumSizeHint().height(), qPrintable(w->objectName()));
            }
            if (auto *l = qobject_cast<QLabel *>(w))
                QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->objectName()));
        }
        // Each rectangle loses its last column and row before the comparison. By design rb_tutti
        // covers rows 104 to 124 and rb_prox starts at 124; cut to 104 to 123, they no longer
        // meet.
        for (QWidget *a : shown)
            for (QWidget *b : shown)
                // The design lets the two radio buttons share a pixel.
                QVERIFY2(a == b
                             || !a->geometry()
                                     .adjusted(0, 0, -1, -1)
                                     .intersects(b->geometry().adjusted(0, 0, -1, -1)),
                         qPrintable(a->objectName() + u" / "_s + b->objectName()));
        // 268 is the designed width, so this shows that the larger font did make the dialog grow.
        QVERIFY(o.dialog.width() > 268);
    }

    void controlsHaveTheirNamesTextsAndPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, place);
        Open o;
        o.dialog.show();
        QCOMPARE(o.dialog.objectName(), u"frm_stampa"_s);
        QCOMPARE(o.dialog.windowTitle(), u"Selezione"_s);
        // The designed 268 x 273 and one row below it for "Esporta", grown by what the style
        // and the font need for the texts (a few pixels here).
        const auto near = [](int actual, int designed) {
            // Both ends are included: a designed 268 accepts 252 to 284.
            return actual >= designed - 16 && actual <= designed + 16;
        };
        QVERIFY(near(o.dialog.width(), 268) && near(o.dialog.height(), 304));
        // Equal minimum and maximum sizes mean that the user can't resize the dialog.
        QCOMPARE(o.dialog.minimumSize(), o.dialog.maximumSize());
        // The lookup goes by object name, so renaming a control breaks its row. The check after it
        // stops the test before a null pointer is used.
        auto *w = o.dialog.findChild<QWidget *>(name);
        QVERIFY(w);
        QVERIFY2(near(w->x(), place.x()) && near(w->y(), place.y()),
                 qPrintable(QVariant(w->geometry()).toString()));
        if (place.width() != 0)
            QVERIFY2(near(w->width(), place.width()) && near(w->height(), place.height()),
                     qPrintable(QVariant(w->geometry()).toString()));
        QString shown;
        if (auto *l = qobject_cast<QLabel *>(w))
            shown = l->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(w))
            shown = b->text();
        else if (auto *c = qobject_cast<QComboBox *>(w))
            shown = c->currentText();
        QCOMPARE(shown, text);
    }

    void buttonsAndRadiosAtCreation()
    {
        Open o;
        // The dialog is not shown yet: these states must hold from construction.
        QVERIFY(o.dialog.rb_tutti()->isChecked());
        QVERIFY(!o.dialog.rb_prox()->isChecked());
        // Return presses the default button, which the tests that confirm by key depend on.
        QVERIFY(o.dialog.BitBtn1()->isDefault());
        QVERIFY(!o.dialog.BitBtn1()->icon().isNull());
        QVERIFY(!o.dialog.BitBtn2()->icon().isNull());
        QCOMPARE(o.dialog.sel_zona()->maxVisibleItems(), 8);
        // One group: checking one unchecks the other.
        o.dialog.rb_prox()->click();
        QVERIFY(!o.dialog.rb_tutti()->isChecked());
        // Nothing has been confirmed yet, so the texts are empty and not "Tutti", and upcomingOnly
        // is false although rb_prox is checked.
        const printing::PrintSelection s = o.dialog.selection();
        QVERIFY(s.tipologia.isEmpty() && s.gruppo.isEmpty() && s.zona.isEmpty()
                && s.contatto.isEmpty() && !s.upcomingOnly);
    }

    void formShowListsLayoutsAlphabeticallyAndSelectsTheFirst()
    {
        // The names come unsorted and in mixed case: a plain character comparison would put
        // "Etichette" before "elenco". The last two don't end in .frf and must be left out.
        Open o({u"prossimi.frf"_s, u"Etichette.frf"_s, u"elenco.frf"_s, u"note.txt"_s,
                u"vecchio.frf.bak"_s});
        // A folder must not be listed either, even when its name ends in .frf.
        QDir(o.layouts()).mkdir(u"cartella.frf"_s);
        o.dialog.show();
        QCOMPARE(items(o.dialog.scegli()),
                 (QStringList{u"elenco.frf"_s, u"Etichette.frf"_s, u"prossimi.frf"_s}));
        QCOMPARE(o.dialog.layoutPath(), o.layouts() + u"/elenco.frf"_s);
        QVERIFY(QFileInfo::exists(o.dialog.layoutPath()));

        // The user picks another one; the next showing starts on the first again, and sees a
        // layout saved meanwhile.
        o.dialog.scegli()->setCurrentRow(2);
        QCOMPARE(o.dialog.layoutPath(), o.layouts() + u"/prossimi.frf"_s);
        // show() does nothing on a visible dialog, so it has to be hidden first for the list to be
        // read again.
        o.dialog.hide();
        // This name sorts before "elenco.frf", so finding it selected proves both that the folder
        // was read again and that the choice of row 2 was dropped.
        o.folder.write(u"stampe/appuntamenti.frf"_s, "x");
        o.dialog.show();
        QCOMPARE(o.dialog.layoutPath(), o.layouts() + u"/appuntamenti.frf"_s);
    }

    void noLayoutGivesAnEmptyPath_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<QStringList>("files");
        // This row must have no files, because they would be written into the folder it leaves
        // out.
        QTest::newRow("no stampe folder") << false << QStringList();
        QTest::newRow("empty folder") << true << QStringList();
        QTest::newRow("no .frf file") << true << QStringList{u"elenco.txt"_s};
    }

    void noLayoutGivesAnEmptyPath()
    {
        QFETCH(bool, folderExists);
        QFETCH(QStringList, files);
        Open o(QStringList{});
        if (folderExists)
            QDir(o.folder.path()).mkdir(u"stampe"_s);
        for (const QString &f : files)
            o.folder.write(u"stampe/"_s + f, "x");
        // An empty list doesn't block confirming: the result is Accepted, and only the empty path
        // tells the caller that there is no layout.
        QCOMPARE(showAndPress(o.dialog, Qt::Key_Return), int(QDialog::Accepted));
        QCOMPARE(o.dialog.scegli()->count(), 0);
        QVERIFY(o.dialog.layoutPath().isEmpty());
    }

    void enterConfirmsTheShownTexts()
    {
        Open o;
        const int result = showAndPress(o.dialog, Qt::Key_Return, [&] {
            // Index 0 is "Tutti", so index 2 is the table's row 1, the one compared below.
            o.dialog.sel_tipologia()->setCurrentIndex(2);
            o.dialog.sel_zona()->setCurrentText(u"Veneto"_s);
            o.dialog.rb_prox()->click();
        });
        QCOMPARE(result, int(QDialog::Accepted));
        const printing::PrintSelection s = o.dialog.selection();
        QCOMPARE(s.tipologia, o.a.tipologia().textAt(1, cf::Valore));
        // After a confirmation an untouched combo gives "Tutti", not the empty text that
        // selection() has before the first one.
        QCOMPARE(s.gruppo, u"Tutti"_s);
        QCOMPARE(s.zona, u"Veneto"_s);
        QCOMPARE(s.contatto, u"Tutti"_s);
        QVERIFY(s.upcomingOnly);
        QVERIFY(o.dialog.upcomingOnly());
    }

    void escCancelsAndKeepsTheSelectionButTheChoicesStay()
    {
        Open o;
        // The first round is confirmed, which gives selection() a value that the cancelled round
        // must leave alone.
        showAndPress(o.dialog, Qt::Key_Return,
                     [&] { o.dialog.sel_gruppo()->setCurrentText(u"Aziende"_s); });
        QCOMPARE(o.dialog.selection().gruppo, u"Aziende"_s);

        const int result = showAndPress(o.dialog, Qt::Key_Escape, [&] {
            o.dialog.sel_gruppo()->setCurrentText(u"Artigiani"_s);
            o.dialog.sel_contatto()->setCurrentText(u"Fiera"_s);
            o.dialog.rb_prox()->click();
        });
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(o.dialog.selection().gruppo, u"Aziende"_s);
        QCOMPARE(o.dialog.selection().contatto, u"Tutti"_s);
        QVERIFY(!o.dialog.selection().upcomingOnly);

        // The widgets keep the cancelled choices while selection() keeps the confirmed ones, so
        // the two differ from here on.
        o.dialog.show();
        QCOMPARE(o.dialog.sel_gruppo()->currentText(), u"Artigiani"_s);
        QCOMPARE(o.dialog.sel_contatto()->currentText(), u"Fiera"_s);
        QVERIFY(o.dialog.rb_prox()->isChecked());
        // Closing the window counts as a cancel too, so the confirmed "Aziende" still stands.
        o.dialog.close();
        QCOMPARE(o.dialog.result(), int(QDialog::Rejected));
        QCOMPARE(o.dialog.selection().gruppo, u"Aziende"_s);
    }

    void combosListTuttiThenTheRowsInTheirTablesOrder()
    {
        Open o;
        o.dialog.show();
        // Written out by hand and not taken from rows(), so a wrong order in the table itself
        // would show as well. Emilia kept its Ordine; the others follow by their changed one.
        QCOMPARE(items(o.dialog.sel_zona()),
                 (QStringList{u"Tutti"_s, u"Emilia"_s, u"Piemonte"_s, u"Toscana"_s, u"Veneto"_s,
                              u"Lombardia"_s}));
        QCOMPARE(items(o.dialog.sel_tipologia()), rows(o.a.tipologia()));
        QCOMPARE(items(o.dialog.sel_gruppo()), rows(o.a.gruppo()));
        // The contact combo is filled from the table that quirella() returns.
        QCOMPARE(items(o.dialog.sel_contatto()), rows(o.a.quirella()));
        // "Tutti" and five rows.
        QCOMPARE(o.dialog.sel_contatto()->count(), 6);
    }

    void categoryChangesShowAtTheNextShowing()
    {
        Open o;
        o.dialog.show();
        // One choice will still exist after the changes below and the other will not.
        o.dialog.sel_zona()->setCurrentText(u"Toscana"_s);
        o.dialog.sel_gruppo()->setCurrentText(u"Privati"_s);
        o.dialog.hide();

        // On the configuration page: a zone added, a group renamed.
        db::Table &zona = o.a.zona();
        zona.insert();
        zona.setValue(cf::Ordine, 1);
        // The new zone has the same text as the fixed first entry. The combo must list both, hence
        // the count of 2 below.
        zona.setValue(cf::Valore, u"Tutti"_s);
        zona.post();
        db::Table &gruppo = o.a.gruppo();
        // edit() works on the current row, so the group is looked up by its text and made current
        // first.
        for (int i = 0; i < gruppo.recordCount(); ++i)
            if (gruppo.textAt(i, cf::Valore) == u"Privati"_s)
                gruppo.moveTo(i);
        gruppo.edit();
        gruppo.setValue(cf::Valore, u"Famiglie"_s);
        gruppo.post();

        o.dialog.show();
        QCOMPARE(items(o.dialog.sel_zona()), rows(zona));
        QVERIFY(items(o.dialog.sel_zona()).count(u"Tutti"_s) == 2);
        // The choice is found again by its text; an index could point to another zone once a row
        // has been added.
        QCOMPARE(o.dialog.sel_zona()->currentText(), u"Toscana"_s);
        QVERIFY(items(o.dialog.sel_gruppo()).contains(u"Famiglie"_s));
        // The chosen name is gone: nothing is chosen.
        QCOMPARE(o.dialog.sel_gruppo()->currentText(), u"Tutti"_s);
    }
};

// The dialog needs a QApplication, which this main creates. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSelection)
#include "tst_selection.moc"
