// The e-mail and phone links of the card page: what they address, and when they are offered.

#include "cards/contactlinks.h"

#include <QAction>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;
using cards::ContactLink;

// Tests two functions that meet only in the link they share: contactUrl, which turns typed text
// into a URL, and addContactLink, which puts an action for that URL on a line edit. The first is
// fed from a table of rows compared in encoded form, where an empty expected link means that the
// URL must be invalid. The second is taken through an empty, a filled and a cleared field, with a
// callback that collects the opened URLs, so no mail program starts.
class TestContactLinks : public QObject
{
    Q_OBJECT

private slots:
    void linksAddressTheTextAsTyped_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("link");
        const int mail = int(ContactLink::Email);
        const int phone = int(ContactLink::Phone);
        QTest::newRow("address") << mail << u"mario.rossi@esempio.it"_s
                                 << QByteArray("mailto:mario.rossi@esempio.it");
        QTest::newRow("blanks around") << mail << u"  a@b.it "_s << QByteArray("mailto:a@b.it");
        // The question mark becomes %3F, so cc and body stay part of the address; = and & may stay
        // bare, since without a query they separate nothing.
        QTest::newRow("query smuggled in") << mail << u"a@b.it?cc=spia@x.it&body=ciao"_s
                                           << QByteArray("mailto:a@b.it%3Fcc=spia@x.it&body=ciao");
        // A typed percent sign is itself encoded, %41 becoming %2541; left as it is, it would
        // decode to the letter A and change the address.
        QTest::newRow("fragment and percent")
            << mail << u"a#b%41@c.it"_s << QByteArray("mailto:a%23b%2541@c.it");
        QTest::newRow("accents") << mail << u"caffè@bar.it"_s
                                 << QByteArray("mailto:caff%C3%A8@bar.it");
        QTest::newRow("empty mail") << mail << u""_s << QByteArray();
        QTest::newRow("blank mail") << mail << u"   "_s << QByteArray();
        QTest::newRow("phone") << phone << u"+39 0521 123456"_s << QByteArray("tel:+390521123456");
        QTest::newRow("phone with slash")
            << phone << u"+39 02/1234567"_s << QByteArray("tel:+39021234567");
        QTest::newRow("phone with a word")
            << phone << u"333 1234567 (ufficio)"_s << QByteArray("tel:3331234567");
        QTest::newRow("phone with dots and dashes")
            << phone << u"0521.123-456"_s << QByteArray("tel:0521123456");
        // The number ends at the sign: 12 is dropped, not run on to the digits before it.
        QTest::newRow("phone with extension sign")
            << phone << u"0521 1234#12"_s << QByteArray("tel:05211234");
        QTest::newRow("phone query") << phone << u"333?x=1"_s << QByteArray("tel:333");
        // A plus counts only in front of the number; here it ends it, leaving 0212.
        QTest::newRow("plus inside") << phone << u"02 12+34"_s << QByteArray("tel:0212");
        QTest::newRow("word first") << phone << u"Tel. 0521 1234"_s << QByteArray("tel:05211234");
        QTest::newRow("no digits") << phone << u"ufficio"_s << QByteArray();
        QTest::newRow("only a plus") << phone << u"+"_s << QByteArray();
        QTest::newRow("empty phone") << phone << u""_s << QByteArray();
    }
    void linksAddressTheTextAsTyped()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QByteArray, link);
        const QUrl url = cards::contactUrl(ContactLink(kind), text);
        QCOMPARE(url.isValid(), !link.isEmpty());
        if (!link.isEmpty()) {
            QCOMPARE(url.toEncoded(), link);
            // Nothing after the address is taken as a query or fragment.
            QVERIFY(!url.hasQuery() && !url.hasFragment());
        }
    }

    void theButtonIsOfferedOnlyForAFilledFieldAndOpensItsLink()
    {
        QLineEdit edit;
        edit.setObjectName(u"DBEdit8"_s);
        QList<QUrl> opened;
        cards::addContactLink(&edit, ContactLink::Email, [&](const QUrl &url) { opened << url; });
        // The action is a child of the field, named after the field's object name with _scrivi
        // added.
        auto *action = edit.findChild<QAction *>(u"DBEdit8_scrivi"_s);
        QVERIFY(action);
        QVERIFY(edit.actions().contains(action));
        QVERIFY2(!action->icon().isNull(), "the envelope picture comes with the cards library");
        QVERIFY(!action->isVisible());
        // Even when triggered from code, the hidden action must open nothing.
        action->trigger();
        QVERIFY(opened.isEmpty());

        edit.setText(u"info@esempio.it"_s);
        QVERIFY(action->isVisible());
        action->trigger();
        QCOMPARE(opened, QList<QUrl>{QUrl(u"mailto:info@esempio.it"_s)});

        edit.clear();
        QVERIFY(!action->isVisible());
    }
};

// A line edit needs a full application object, which QTEST_MAIN creates when Qt Widgets is in use.
QTEST_MAIN(TestContactLinks)
#include "tst_contactlinks.moc"
