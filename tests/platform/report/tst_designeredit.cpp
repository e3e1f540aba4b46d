#include "platform/report/designer/changebandcommand.h"
#include "platform/report/designer/changedocumentcommand.h"
#include "platform/report/designer/changeitemcommand.h"
#include "platform/report/designer/documenthost.h"

#include <QTest>
#include <QUndoStack>

using namespace Qt::StringLiterals;
using namespace report;

namespace {

// The designer as its undo commands see it, without a window.
struct Host final : DocumentHost
{
    ReportDocument doc;
    int states = 0;

    const ReportDocument &document() const override { return doc; }
    void setDocumentState(const ReportDocument &d) override
    {
        doc = d;
        ++states;
    }
};

ReportDocument twoBands()
{
    ReportDocument doc;
    Band header;
    header.type = BandType::PageHeader;
    header.height = 20;
    Item a;
    a.geometry = QRectF(10, 2, 30, 5);
    a.text = u"A"_s;
    Item b = a;
    b.geometry = QRectF(25, 9, 50, 5);
    b.text = u"B"_s;
    header.items = {a, b};
    Band data;
    data.dataSource = u"frm_main.Anagrafica"_s;
    data.height = 10;
    doc.bands = {header, data};
    return doc;
}

// One step of a table of edits: an item's text or a band's height, with or without an id.
struct Edit
{
    bool band = false;
    ItemRef ref;
    std::optional<UndoId> merge;
};

} // namespace

Q_DECLARE_METATYPE(Edit)

class TestDesignerEdit : public QObject
{
    Q_OBJECT

private slots:
    // Two edits in a row are one undo step only for the same item or band with the same id.
    void commandsMerge_data()
    {
        QTest::addColumn<Edit>("first");
        QTest::addColumn<Edit>("second");
        QTest::addColumn<int>("steps");
        const Edit text{false, {0, 1}, UndoId::ItemText};
        QTest::newRow("same item, same box") << text << text << 1;
        QTest::newRow("same item, another box")
            << text << Edit{false, {0, 1}, UndoId::ItemFont} << 2;
        QTest::newRow("another item, same box") << text << Edit{false, {0, 0}, UndoId::ItemText} << 2;
        QTest::newRow("another band's item, same box")
            << Edit{false, {1, 0}, UndoId::ItemText} << Edit{false, {0, 0}, UndoId::ItemText} << 2;
        QTest::newRow("without an id") << Edit{false, {0, 1}, std::nullopt}
                                       << Edit{false, {0, 1}, std::nullopt} << 2;
        const Edit height{true, {0, -1}, UndoId::BandHeight};
        QTest::newRow("same band, same box") << height << height << 1;
        QTest::newRow("another band, same box") << height << Edit{true, {1, -1}, UndoId::BandHeight}
                                                << 2;
        QTest::newRow("a band after an item") << text << height << 2;
    }

    void commandsMerge()
    {
        QFETCH(Edit, first);
        QFETCH(Edit, second);
        QFETCH(int, steps);
        Host host;
        ReportDocument start = twoBands();
        start.bands[1].items.push_back(start.bands[0].items[0]);
        host.doc = start;
        QUndoStack stack;
        int n = 0;
        for (const Edit &e : {first, second}) {
            ++n;
            if (e.band) {
                Band after = host.doc.bands[e.ref.band];
                after.height += n;
                stack.push(new ChangeBandCommand(&host, e.ref.band, host.doc.bands[e.ref.band],
                                                 after, u"Altezza"_s, e.merge));
            } else {
                const Item &before = host.doc.bands[e.ref.band].items[e.ref.item];
                Item after = before;
                after.text += QString::number(n);
                stack.push(new ChangeItemCommand(&host, e.ref, before, after, u"Testo"_s, e.merge));
            }
        }
        QCOMPARE(stack.count(), steps);
        const ReportDocument edited = host.doc;
        QVERIFY(!(edited == start));
        while (stack.canUndo())
            stack.undo();
        QVERIFY(host.doc == start);
        while (stack.canRedo())
            stack.redo();
        QVERIFY(host.doc == edited);
    }

    void documentCommandNeverMerges()
    {
        Host host;
        host.doc = twoBands();
        QUndoStack stack;
        for (int i = 0; i < 2; ++i) {
            ReportDocument after = host.doc;
            after.bands.pop_back();
            stack.push(new ChangeDocumentCommand(&host, host.doc, after, u"Elimina banda"_s));
        }
        QCOMPARE(stack.count(), 2);
        QVERIFY(host.doc.bands.empty());
        stack.undo();
        QCOMPARE(host.doc.bands.size(), std::size_t(1));
        stack.undo();
        QVERIFY(host.doc == twoBands());
    }
};

QTEST_GUILESS_MAIN(TestDesignerEdit)
#include "tst_designeredit.moc"
