// The card page's boxes show their texts whole under any style and font.

#include "cards/cardpage.h"
#include "platform/db/dateformat.h"
#include "platform/dbwidgets/dbdateedit.h"
#include "platform/dbwidgets/dbedit.h"
#include "platform/dbwidgets/dblookupcombo.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The room a line edit gives its text, as the line edit itself computes it.
int textRoom(const QLineEdit *edit)
{
    // The style is asked with an option filled from the edit, so frame width and contents follow
    // the style in force. Two further pixels go off each side: contents 89 wide without text
    // margins leave 85 for the text.
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = edit->rect();
    opt.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit);
    const QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    const QMargins tm = edit->textMargins();
    return r.width() - tm.left() - tm.right() - 2 * 2;
}

} // namespace

// Both tests squeeze the page to its own minimum size, the tightest case, and then look at its
// children. They change the font, and one the style, of the whole application, so each puts them
// back through a scope guard.
class TestCardPage : public QObject
{
    Q_OBJECT

private slots:
    // The scale multiplies the application's point size. The second column tells whether the page
    // is built under the new font or meets it while already on screen.
    void boxesShowTheirTextsWhole_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<bool>("afterwards");
        QTest::newRow("designed font") << 1.0 << false;
        QTest::newRow("larger font") << 1.6 << false;
        QTest::newRow("much larger font") << 2.4 << false;
        QTest::newRow("font changed while shown") << 1.8 << true;
    }

    void boxesShowTheirTextsWhole()
    {
        QFETCH(double, scale);
        QFETCH(bool, afterwards);
        const QFont before = QApplication::font();
        // QVERIFY and QCOMPARE return from the function when they fail, so only a guard restores
        // the font on every way out.
        const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
        QFont big = before;
        big.setPointSizeF(before.pointSizeF() * scale);
        if (!afterwards)
            QApplication::setFont(big);
        cards::CardPage page(nullptr, {nullptr, nullptr, nullptr, nullptr});
        page.resize(page.minimumSize());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        if (afterwards) {
            // The minimum from before the change is the measure: the page must ask for more height
            // once the larger font has reached it. That may take several turns of the event loop,
            // hence the retrying check.
            const QSize designed = page.minimumSize();
            QApplication::setFont(big);
            QCoreApplication::processEvents();
            QTRY_VERIFY(page.minimumSize().height() > designed.height());
            page.resize(page.minimumSize());
        }
        // Ten characters are two for the day, two for the month, four for the year and two
        // separators, so the boxes are tried with a full date.
        const QString date = db::DateFormat::formatDate(QDate(2025, 7, 15));
        QCOMPARE(date.size(), 10);
        for (auto *d : page.findChildren<dbw::DBDateEdit *>())
            d->lineEdit()->setText(date);

        QList<QWidget *> shown;
        // Only direct children have their geometry in the page's coordinates. The line edit inside
        // a date box is placed relative to that box and is checked through it further down.
        for (QWidget *w : page.findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            const QString name = w->objectName() + u' ' + QVariant(w->geometry()).toString();
            QVERIFY2(page.rect().contains(w->geometry()), qPrintable(name));
            shown << w;
            if (qobject_cast<dbw::DBEdit *>(w) || qobject_cast<dbw::DBLookupCombo *>(w)
                || qobject_cast<dbw::DBDateEdit *>(w))
                QVERIFY2(w->height() >= w->sizeHint().height(), qPrintable(name));
            if (auto *l = qobject_cast<QLabel *>(w))
                QVERIFY2(l->width() >= l->sizeHint().width()
                             && l->height() >= l->sizeHint().height(),
                         qPrintable(l->text()));
            if (auto *d = qobject_cast<dbw::DBDateEdit *>(w)) {
                QLineEdit *e = d->lineEdit();
                QVERIFY2(e->fontMetrics().horizontalAdvance(e->text()) <= textRoom(e),
                         qPrintable(name));
                QVERIFY2(e->height() >= e->sizeHint().height(), qPrintable(name));
            }
        }
        // The design lets the first stamp share a pixel with the title below it.
        for (QWidget *a : std::as_const(shown))
            for (QWidget *b : std::as_const(shown))
                QVERIFY2(a == b
                             || !a->geometry()
                                     .adjusted(0, 0, -1, -1)
                                     .intersects(b->geometry().adjusted(0, 0, -1, -1)),
                         qPrintable(a->objectName() + u" / "_s + b->objectName()));
        // The page scrolls rather than squeezes: nothing needs more than its minimum size.
        QVERIFY(page.minimumSize().width() >= cards::CardPage::DesignWidth);
    }

    // Where the style and the font need no more than the design, every place is the designed
    // one (the classic style with a small font: its boxes need less than 21 pixels).
    void aSmallFontKeepsTheDesignedPlaces()
    {
        const QFont before = QApplication::font();
        // The name is kept rather than the pointer, because setStyle deletes the style it
        // replaces.
        const QString style = QApplication::style()->name();
        const auto restore = qScopeGuard([&] {
            QApplication::setFont(before);
            QApplication::setStyle(style);
        });
        QVERIFY(QApplication::setStyle(u"Windows"_s));
        QFont small = before;
        small.setPointSizeF(7);
        QApplication::setFont(small);
        cards::CardPage page(nullptr, {nullptr, nullptr, nullptr, nullptr});
        page.resize(page.minimumSize());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The lowest box, DBMemo6, ends at 428 + 61 = 489, which leaves 8 pixels below it.
        QCOMPARE(page.minimumSize(), QSize(cards::CardPage::DesignWidth, 497));
        const struct
        {
            const char16_t *name;
            QRect place;
        } places[] = {
            {u"DBEdit2", {100, 0, 393, 21}},           {u"DBEdit8", {100, 144, 261, 21}},
            {u"RxDBLookupCombo1", {420, 72, 185, 21}}, {u"DBDateEdit2", {4, 252, 93, 21}},
            {u"DBDateEdit1", {4, 316, 93, 21}},        {u"DBMemo1", {100, 172, 505, 61}},
            {u"DBMemo6", {100, 428, 505, 61}},         {u"DBText1", {528, 16, 73, 17}},
            {u"DBText2", {528, 48, 73, 17}},
        };
        for (const auto &p : places) {
            auto *w = page.findChild<QWidget *>(QString::fromUtf16(p.name));
            // A renamed or missing box stops the test here, before its geometry is read through a
            // null pointer.
            QVERIFY(w);
            QCOMPARE(w->geometry(), p.place);
        }
        // The memo boxes still follow a larger page.
        page.resize(800, 600);
        QCoreApplication::processEvents();
        // The page is now 600 - 497 = 103 pixels higher and the memo takes all of it, while its
        // top left corner stays.
        QCOMPARE(page.findChild<QWidget *>(u"DBMemo6"_s)->geometry(),
                 QRect(100, 428, 505 + 189, 61 + 103));
    }
};

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestCardPage)
#include "tst_cardpage.moc"
