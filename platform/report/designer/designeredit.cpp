/*
 * Turns the designer's operations into undo commands and brings mouse changes back from the scene
 * into the document. apply pushes a change of the whole document, while changeItem and changeBand
 * push a change of one item or band and can take a merge id. QUndoStack runs a command as soon as
 * it is pushed, so the selection calls that follow apply use indices of the changed document. The
 * document holds millimetres and the graphics hold scene pixels; dropField and commitSceneGeometry
 * convert from one to the other.
 */
#include "platform/report/designer/designer.h"

#include "platform/report/datasource.h"
#include "platform/report/designer/sceneitems.h"
#include "platform/report/editing/changebandcommand.h"
#include "platform/report/editing/changedocumentcommand.h"
#include "platform/report/editing/changeitemcommand.h"
#include "platform/report/frfformat.h"

#include <QGraphicsScene>
#include <QLocale>
#include <QUndoStack>

// The designer's editing operations: each one runs a layout edit on a copy of the document
// and pushes the result as one undo step, then selects what it made.
using namespace Qt::StringLiterals;

namespace report {

namespace {

constexpr double K = Designer::kScale;

} // namespace

// The document is stored before the rest, so that the scene is rebuilt and the actions are updated
// from the new state and not the old one.
void Designer::setDocumentState(const ReportDocument &doc)
{
    m_doc = doc;
    rebuildScene();
    updateActions();
}

void Designer::apply(ReportDocument after, const QString &text)
{
    // An edit that changes nothing must not reach the stack: a push would discard the steps that
    // can still be redone and leave an undo step with no effect. Setting a band to the height it
    // already has ends here.
    if (after == m_doc)
        return;
    m_undo->push(new ChangeDocumentCommand(this, m_doc, std::move(after), text));
}

void Designer::addBand(BandType type)
{
    ReportDocument doc = m_doc;
    const bool sources = m_registry && !m_registry->isEmpty();
    // With no registry or an empty one, the band gets an empty source name and no starting
    // condition; otherwise it gets the first source of the registry and the condition set by
    // setNewDataBandCondition.
    const int at = layoutedit::addBand(doc, type, sources ? m_registry->names().front() : QString(),
                                       sources ? m_newBandCondition : QString());
    apply(std::move(doc), u"Aggiungi banda"_s);
    selectBand(at);
}

void Designer::removeBand(int band)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    doc.bands.erase(doc.bands.begin() + band);
    // Cleared before the change, because the indices behind the selection count the removed band
    // and would mean other bands afterwards.
    m_scene->clearSelection();
    apply(std::move(doc), u"Elimina banda"_s);
}

void Designer::setBandHeight(int band, double height)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    // The height is held between 0 and kMaxLength, so a negative value gives a band of height 0.
    doc.bands[band].height = std::clamp(height, 0.0, limits::kMaxLength);
    apply(std::move(doc), u"Altezza della banda"_s);
}

void Designer::insertItem(ItemType type, std::optional<QPointF> at)
{
    ReportDocument doc = m_doc;
    // The target band is worked out from the selection, which may be none (-1). Without a position
    // the item goes 2 mm from the left and 1 mm from the top.
    const ItemRef ref = layoutedit::insertItem(doc, layoutedit::bandForInsert(doc, selectedBand()),
                                               type, at.value_or(QPointF(2, 1)));
    apply(std::move(doc), u"Inserisci elemento"_s);
    selectItems({ref});
}

void Designer::insertField(const QString &text, int band, QPointF at)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    const ItemRef ref = layoutedit::insertField(doc, band, text, at, m_snap);
    apply(std::move(doc), u"Inserisci campo"_s);
    selectItems({ref});
}

void Designer::addField(const QString &text, int band)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    const ItemRef ref = layoutedit::addField(doc, band, text);
    apply(std::move(doc), u"Inserisci campo"_s);
    selectItems({ref});
}

bool Designer::selectNextItem(bool forward)
{
    const auto items = selectedItems();
    int band = selectedBand();
    if (band < 0)
        band = layoutedit::bandForInsert(m_doc, -1);
    if (band < 0)
        return false;
    // -1 stands for no current item: either nothing is selected or just the band is. A negative
    // result from nextItemInBand leaves the selection as it was and returns false, which the view
    // takes as leave to move the focus on.
    const int current = items.empty() || items.front().band != band ? -1 : items.front().item;
    const int next = layoutedit::nextItemInBand(m_doc.bands[band], current, forward);
    if (next < 0)
        return false;
    selectItems({{band, next}});
    return true;
}

void Designer::selectNextBand(bool forward)
{
    const int band = layoutedit::nextBand(m_doc, selectedBand(), forward);
    if (band >= 0)
        selectBand(band);
}

void Designer::selectAllItems()
{
    selectItems(layoutedit::allItems(m_doc));
}

QString Designer::describeSelection() const
{
    const QLocale italian(QLocale::Italian, QLocale::Italy);
    // One decimal in Italian notation whatever the system locale, to match the Italian sentences:
    // 12.5 reads "12,5".
    const auto mm = [&](double v) { return italian.toString(v, 'f', 1); };
    const auto items = selectedItems();
    if (items.empty()) {
        const int band = selectedBand();
        if (band < 0)
            return u"Nessuna selezione"_s;
        const Band &b = m_doc.bands[band];
        return u"Banda %1, altezza %2 mm, %3 elementi"_s.arg(bandTypeTitle(b.type), mm(b.height))
            .arg(b.items.size());
    }
    QStringList parts;
    for (const ItemRef &r : items) {
        const Item &item = m_doc.bands[r.band].items[r.item];
        QString kind;
        switch (item.type) {
        case ItemType::Text:
            // A bracket anywhere in the text makes it a field, so "[Tabella.Nome]" is read as
            // "Campo" and "Totale" as "Testo". Long texts are cut to 80 characters to keep the
            // spoken sentence short.
            kind = item.text.contains(u'[') ? u"Campo %1"_s.arg(item.text.left(80))
                                            : u"Testo %1"_s.arg(item.text.left(80));
            break;
        case ItemType::Line:
            kind = u"Linea"_s;
            break;
        case ItemType::Rect:
            kind = u"Rettangolo"_s;
            break;
        case ItemType::Picture:
            kind = u"Immagine"_s;
            break;
        }
        const QRectF g = item.geometry;
        // The strings go in through one arg call, which fills the places in a single pass; a "%2"
        // inside an item's own text is therefore not taken for a place to fill.
        parts << u"%1, banda %2, sinistra %3 mm, alto %4 mm, larghezza %5 mm, altezza %6 mm"_s.arg(
            kind, bandTypeTitle(m_doc.bands[r.band].type), mm(g.left()), mm(g.top()), mm(g.width()),
            mm(g.height()));
        // Five items are described in full and the rest counted: with 8 selected, the last part is
        // "e altri 3".
        if (parts.size() == 5 && items.size() > 5) {
            parts << u"e altri %1"_s.arg(items.size() - 5);
            break;
        }
    }
    return parts.join(u"; "_s);
}

void Designer::moveSelection(double dx, double dy)
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    ReportDocument doc = m_doc;
    layoutedit::moveItems(doc, items, dx, dy);
    apply(std::move(doc), u"Sposta"_s);
    // The same references are selected again because the change rebuilds the scene; moving items
    // does not alter their indices.
    selectItems(items);
}

void Designer::resizeSelection(double dw, double dh)
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    ReportDocument doc = m_doc;
    layoutedit::resizeItems(doc, items, dw, dh);
    apply(std::move(doc), u"Ridimensiona"_s);
    selectItems(items);
}

void Designer::dropField(const QString &text, QPointF scenePos)
{
    reported([&] {
        const int band = bandAt(scenePos);
        if (band < 0)
            return;
        // From scene pixels to millimetres inside the band: a drop 40 pixels right of and 20 below
        // the band's corner lands at (10, 5) mm.
        const QPointF local = (scenePos - bandRect(band).topLeft()) / K;
        insertField(text, band, local);
    });
}

void Designer::setItemGeometry(const ItemRef &ref, QRectF geometry)
{
    // The band index is tested before it is used to reach the items, so the order of these tests
    // matters.
    if (ref.band < 0 || ref.band >= int(m_doc.bands.size()) || ref.item < 0
        || ref.item >= int(m_doc.bands[ref.band].items.size()))
        return;
    Item item = m_doc.bands[ref.band].items[ref.item];
    item.geometry = geometry;
    changeItem(ref, item, u"Posizione e dimensioni"_s);
}

void Designer::changeItem(const ItemRef &ref, const Item &item, const QString &what,
                          std::optional<UndoId> merge)
{
    if (ref.band < 0 || ref.band >= int(m_doc.bands.size()) || ref.item < 0
        || ref.item >= int(m_doc.bands[ref.band].items.size()))
        return;
    // A reference into m_doc, which the push below can overwrite; read it just until the command
    // is built.
    const Item &before = m_doc.bands[ref.band].items[ref.item];
    if (item == before)
        return;
    m_undo->push(new ChangeItemCommand(this, ref, before, item, what, merge));
}

void Designer::changeBand(int band, const Band &value, const QString &what,
                          std::optional<UndoId> merge)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    const Band &before = m_doc.bands[band];
    if (value == before)
        return;
    m_undo->push(new ChangeBandCommand(this, band, before, value, what, merge));
}

void Designer::setGroupExpression(int band, const QString &expression)
{
    if (band < 0 || band >= int(m_doc.bands.size()))
        return;
    ReportDocument doc = m_doc;
    // A change of the whole document, not of one band, since the edit can also alter the data
    // band's order.
    layoutedit::setGroupExpression(doc, band, expression);
    apply(std::move(doc), u"Espressione del gruppo"_s);
}

void Designer::setPageSetup(const PageSetup &page)
{
    ReportDocument doc = m_doc;
    doc.page = page;
    apply(std::move(doc), u"Imposta pagina"_s);
}

void Designer::copySelection()
{
    const auto items = selectedItems();
    if (items.empty())
        return;
    // The old content is dropped only once there is something to copy, so copying with no items
    // selected keeps it. Items are stored by value, without their band, and later edits do not
    // reach them.
    m_clipboard.clear();
    for (const ItemRef &r : items)
        m_clipboard.push_back(m_doc.bands[r.band].items[r.item]);
    // Copying does not change the document, so setDocumentState does not run and the actions have
    // to be updated here.
    updateActions();
}

void Designer::paste()
{
    if (m_clipboard.empty() || m_doc.bands.empty())
        return;
    ReportDocument doc = m_doc;
    // With nothing selected, -1 becomes 0, the first band, which exists because an empty document
    // has already returned.
    const std::vector<ItemRef> pasted =
        layoutedit::paste(doc, std::max(selectedBand(), 0), m_clipboard);
    apply(std::move(doc), u"Incolla"_s);
    selectItems(pasted);
}

void Designer::deleteSelection()
{
    const auto items = selectedItems();
    // Items come first: selectedBand also answers for a selected item, so testing the band before
    // them would delete the whole band along with it.
    if (items.empty()) {
        if (selectedBand() >= 0)
            removeBand(selectedBand());
        return;
    }
    ReportDocument doc = m_doc;
    layoutedit::deleteItems(doc, items);
    m_scene->clearSelection();
    apply(std::move(doc), u"Elimina"_s);
}

void Designer::alignSelection(Align how)
{
    const auto items = selectedItems();
    if (items.size() < 2)
        return;
    ReportDocument doc = m_doc;
    layoutedit::align(doc, items, how);
    apply(std::move(doc), u"Allinea"_s);
}

double Designer::snap(double mm) const
{
    return layoutedit::snap(mm, m_snap);
}

void Designer::commitSceneGeometry()
{
    layoutedit::SceneGeometry scene;
    // Reads the graphics back into millimetres, band by band, with both vectors in the order of
    // the bands. An item at (40, 12) measuring 80 by 20 pixels becomes (10, 3) and 20 by 5 mm.
    for (int i = 0; i < int(m_bandGraphics.size()); ++i) {
        scene.bandHeights.push_back(m_bandGraphics[i]->rect().height() / K);
        std::vector<QRectF> &items = scene.items.emplace_back();
        for (const ElementGraphic *g : m_elementGraphics[i])
            items.emplace_back(g->pos() / K, g->rect().size() / K);
    }
    ReportDocument doc = m_doc;
    if (layoutedit::commitGeometry(doc, scene, m_snap))
        apply(std::move(doc), u"Sposta o ridimensiona"_s);
    else
        rebuildScene();
}

} // namespace report
