// A document built of parts that are filled one after the other (one letter per card).
// Every UNO call is a round trip to the office, so the objects are queried once and each
// part costs a handful of calls.

#include "platform/office/document.h"

#include "platform/office/uno.h"

#include <com/sun/star/document/XUndoManager.hpp>
#include <com/sun/star/document/XUndoManagerSupplier.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/style/BreakType.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>

using namespace Qt::StringLiterals;

namespace office {

using css::uno::Any;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

const QString kRefused = u"   LibreOffice Writer ha rifiutato l'operazione sul documento.   "_s;

// A noncharacter no card text holds: it marks where a part begins and is removed at the end.
const QString kMark = u"\uFDD0"_s;

// The text calls below take a range, not a cursor. A null cursor throws here, which lands in the
// calling method's catch like any other office failure.
Reference<css::text::XTextRange> range(const Reference<css::text::XTextCursor> &cursor)
{
    return Reference<css::text::XTextRange>(cursor, UNO_QUERY_THROW);
}

} // namespace

// Sets up the parts on first use: the mark of part 0 goes in front of the body.
static PartsState &partsOf(DocumentState &state)
{
    // Later calls cost no round trip. The reference returned here is good until finishParts resets
    // the parts.
    if (state.parts)
        return *state.parts;
    auto parts = std::make_unique<PartsState>();
    Reference<css::text::XTextDocument> document(state.component, UNO_QUERY_THROW);
    parts->text = document->getText();
    parts->end = parts->text->createTextCursor();
    // The same cursor through two more interfaces, so that moving it with gotoEnd also moves where
    // properties are set and files go in.
    parts->endProperties.set(parts->end, UNO_QUERY_THROW);
    parts->endInsertable.set(parts->end, UNO_QUERY_THROW);
    parts->searchable.set(state.component, UNO_QUERY_THROW);
    parts->end->gotoStart(false);
    parts->text->insertString(range(parts->end), toOU(kMark), false);
    // A collapsed cursor in front of the mark stays there whatever goes in after it.
    Reference<css::text::XTextCursor> start =
        parts->text->createTextCursorByRange(parts->text->getStart());
    parts->start = range(start);
    // Stored only when every query has succeeded: a throw above leaves state.parts null, and the
    // next call sets up again.
    state.parts = std::move(parts);
    return *state.parts;
}

// Adds the file as a new last part and makes it the one replaceInPart works on. The part before it
// must be filled by then, as its start is forgotten here.
int Document::appendPart(const QString &path)
{
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    try {
        PartsState &parts = partsOf(*m_state);
        parts.end->gotoEnd(false);
        // A new paragraph that begins a page, holding the mark.
        parts.text->insertString(range(parts.end), toOU(u'\r' + kMark), false);
        // Set before the file goes in, while the cursor still stands in the new paragraph: the
        // break belongs to that paragraph.
        parts.endProperties->setPropertyValue(rtl::OUString("BreakType"),
                                              Any(css::style::BreakType_PAGE_BEFORE));
        Reference<css::text::XTextCursor> start =
            parts.text->createTextCursorByRange(range(parts.end));
        // The cursor was made behind the mark; one character to the left puts it in front, where
        // the part's own text cannot push it along.
        start->goLeft(1, false);
        parts.endInsertable->insertDocumentFromURL(fileUrl(path), {});
        parts.start = range(start);
        // Gives the count from before the increment: with count at 3 the caller gets 3 and the
        // next part gets 4.
        return parts.count++;
    } catch (const css::uno::Exception &e) {
        // fail logs the office's message and throws Error, so no path gets past it without a value
        // to return.
        fail(e, kRefused);
    }
}

// Replaces up to atMost hits, counted from the start of the newest part to the end of the
// document, and returns how many it replaced. A negative atMost means no limit. Earlier parts are
// not touched, since the search only goes forward.
int Document::replaceInPart(const QString &text, const QString &replacement, int atMost)
{
    // Comes before the check for a closed document: a request with nothing to do returns 0 even
    // then.
    if (text.isEmpty() || atMost == 0)
        return 0;
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    try {
        PartsState &parts = partsOf(*m_state);
        // One descriptor for each searched text, kept across parts: the same field on a hundred
        // cards sets up its search once. A text not seen before gets a null entry, filled just
        // below.
        Reference<css::util::XSearchDescriptor> &descriptor = parts.descriptors[text];
        if (!descriptor.is()) {
            descriptor = parts.searchable->createSearchDescriptor();
            setLiteralSearch(descriptor, text);
        }
        const rtl::OUString value = toOU(replacement);
        int count = 0;
        Reference<css::uno::XInterface> from = parts.start;
        // With atMost 2 and three hits, the count reaches 2 after the second and the third stays
        // as it was.
        while (atMost < 0 || count < atMost) {
            Reference<css::text::XTextRange> hit(parts.searchable->findNext(from, descriptor),
                                                 UNO_QUERY);
            if (!hit.is())
                break;
            hit->setString(value);
            ++count;
            // The search goes on after the replacement, which holds the new value: a value
            // holding the searched text is not searched again.
            from = hit;
        }
        return count;
    } catch (const css::uno::Exception &e) {
        fail(e, kRefused);
    }
}

// Ends the filling: does nothing when no part was ever set up or the document is closed.
void Document::finishParts()
{
    if (!m_state->parts || isClosed())
        return;
    // Drops the cursors and cached descriptors before the marks they lean on go. A later
    // appendPart or replaceInPart would start over with a fresh mark in front of the body.
    m_state->parts.reset();
    replaceAll(kMark, {});
}

// Stops repainting and undo recording during a long run of edits. Both locks nest, so each call
// with true needs one with false.
void Document::setBulkEdit(bool on)
{
    if (isClosed())
        return;
    try {
        Reference<css::frame::XModel> model(m_state->component, UNO_QUERY_THROW);
        Reference<css::document::XUndoManagerSupplier> undo(m_state->component, UNO_QUERY);
        if (on) {
            model->lockControllers();
            if (undo.is())
                undo->getUndoManager()->lock();
        } else {
            // Unlocking an undo manager that is not locked throws, so both locks are checked first
            // and a call with false alone does no harm.
            if (undo.is() && undo->getUndoManager()->isLocked())
                undo->getUndoManager()->unlock();
            if (model->hasControllersLocked())
                model->unlockControllers();
        }
    } catch (const css::uno::Exception &e) {
        fail(e, kRefused);
    }
}

// Counts hits in the whole document, not just in the newest part. It leaves the parts alone, so no
// mark is inserted for it.
int Document::countAll(const QString &text)
{
    if (text.isEmpty())
        return 0;
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    try {
        Reference<css::util::XSearchable> searchable(m_state->component, UNO_QUERY_THROW);
        Reference<css::util::XSearchDescriptor> descriptor = searchable->createSearchDescriptor();
        setLiteralSearch(descriptor, text);
        Reference<css::container::XIndexAccess> found = searchable->findAll(descriptor);
        return found.is() ? int(found->getCount()) : 0;
    } catch (const css::uno::Exception &e) {
        fail(e, kRefused);
    }
}

// Replaces the text in places such as headers, footers and frames, and returns how many hits it
// changed. Of five hits, two in the body and one in a table cell, two are replaced.
int Document::replaceOutsideBody(const QString &text, const QString &replacement)
{
    if (text.isEmpty())
        return 0;
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    try {
        Reference<css::util::XSearchable> searchable(m_state->component, UNO_QUERY_THROW);
        Reference<css::util::XSearchDescriptor> descriptor = searchable->createSearchDescriptor();
        setLiteralSearch(descriptor, text);
        // All hits are collected before the first change, so a replacement that holds the searched
        // text is not found again.
        Reference<css::container::XIndexAccess> found = searchable->findAll(descriptor);
        const Reference<css::text::XText> body =
            Reference<css::text::XTextDocument>(m_state->component, UNO_QUERY_THROW)->getText();
        const rtl::OUString value = toOU(replacement);
        int count = 0;
        const sal_Int32 n = found.is() ? found->getCount() : 0;
        for (sal_Int32 i = 0; i < n; ++i) {
            Reference<css::text::XTextRange> hit(found->getByIndex(i), UNO_QUERY_THROW);
            // Cells of a table in the body have a text of their own and count as body.
            Reference<css::beans::XPropertySet> where(hit, UNO_QUERY);
            // Asked for by name first, because reading a property the range does not have throws
            // and would end the whole run.
            Any table = where.is()
                                && where->getPropertySetInfo()->hasPropertyByName(
                                    rtl::OUString("TextTable"))
                            ? where->getPropertyValue(rtl::OUString("TextTable"))
                            : Any();
            if (hit->getText() == body || table.hasValue())
                continue;
            hit->setString(value);
            ++count;
        }
        return count;
    } catch (const css::uno::Exception &e) {
        fail(e, kRefused);
    }
}

void Document::saveCopyAsOdf(const QString &path)
{
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    try {
        // storeToURL writes a copy: the open document keeps its own location and modified state. A
        // file already at the path is replaced.
        Reference<css::frame::XStorable>(m_state->component, UNO_QUERY_THROW)
            ->storeToURL(fileUrl(path), props({prop("FilterName", Any(rtl::OUString("writer8"))),
                                               prop("Overwrite", Any(true))}));
    } catch (const css::uno::Exception &e) {
        fail(e, u"   Impossibile salvare il documento.   "_s, core::ErrorCode::Io);
    }
}

} // namespace office
