#pragma once

// Private to platform/office: the UNO side of the bridge. Never included by a public header.

#include "platform/office/document.h"
#include "platform/office/error.h"

#include <QString>
#include <QTemporaryDir>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/document/XDocumentInsertable.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/uno/XInterface.hpp>
#include <com/sun/star/util/XSearchDescriptor.hpp>
#include <com/sun/star/util/XSearchable.hpp>
#include <rtl/ustring.hxx>

#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>

namespace office {

class Document;

namespace css = com::sun::star;
using css::uno::Reference;

inline rtl::OUString toOU(const QString &s)
{
    return rtl::OUString(reinterpret_cast<const sal_Unicode *>(s.utf16()),
                         static_cast<sal_Int32>(s.size()));
}

inline QString fromOU(const rtl::OUString &s)
{
    return QString(reinterpret_cast<const QChar *>(s.getStr()), s.getLength());
}

inline css::beans::PropertyValue prop(const char *name, const css::uno::Any &value)
{
    css::beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

inline css::uno::Sequence<css::beans::PropertyValue>
props(std::initializer_list<css::beans::PropertyValue> list)
{
    return css::uno::Sequence<css::beans::PropertyValue>(list.begin(),
                                                         static_cast<sal_Int32>(list.size()));
}

// Every search of ours is literal, brackets and dots plain characters, and compares letters
// as Document::kSearchCase says.
inline void setLiteralSearch(const Reference<css::util::XSearchDescriptor> &descriptor,
                             const QString &text)
{
    descriptor->setSearchString(toOU(text));
    Reference<css::beans::XPropertySet> options(descriptor, css::uno::UNO_QUERY_THROW);
    options->setPropertyValue(rtl::OUString("SearchCaseSensitive"),
                              css::uno::Any(Document::kSearchCase == Qt::CaseSensitive));
    options->setPropertyValue(rtl::OUString("SearchRegularExpression"), css::uno::Any(false));
    options->setPropertyValue(rtl::OUString("SearchWords"), css::uno::Any(false));
    options->setPropertyValue(rtl::OUString("SearchSimilarity"), css::uno::Any(false));
    options->setPropertyValue(rtl::OUString("SearchStyles"), css::uno::Any(false));
}

// file:// URL of a local path, as the office wants it.
rtl::OUString fileUrl(const QString &path);

// The UNO runtime of this process, set up once. Throws office::Error.
Reference<css::uno::XComponentContext> localContext();

// Logs what the office said (English, technical) and throws the Italian error.
[[noreturn]] void fail(const css::uno::Exception &e, const QString &text,
                       core::ErrorCode code = core::ErrorCode::Generic);

// Whether a process is running (a zombie is not).
bool processAlive(qint64 pid);

// The talk with one office. Lives as long as the Office; the UNO references are dropped and
// made again when the office dies.
struct Connection
{
    Reference<css::uno::XComponentContext> context;
    Reference<css::frame::XDesktop2> desktop;
    QString pipeName;
    qint64 pid = 0;       // the office process we started, 0 if none
    qint64 endingPid = 0; // one we asked to end, until it is gone
    // What a document held when the user closed it, kept until it is saved. Made with the first
    // document, named after this process so that a later start can tell it is left over.
    std::unique_ptr<QTemporaryDir> scratch;
    int documentsMade = 0;
};

// The objects a document of parts is built with, queried once: every call is a round trip
// to the office.
struct PartsState
{
    Reference<css::text::XText> text;
    Reference<css::text::XTextCursor> end; // moved to the end of the body for each part
    Reference<css::beans::XPropertySet> endProperties;
    Reference<css::document::XDocumentInsertable> endInsertable;
    Reference<css::util::XSearchable> searchable;
    std::map<QString, Reference<css::util::XSearchDescriptor>> descriptors;
    // Collapsed in front of the newest part's mark; searches start here.
    Reference<css::text::XTextRange> start;
    int count = 1;
};

// Shared between a Document and the office's close notifications, which come on a bridge
// thread (or nested on ours while we wait for the office).
struct DocumentState
{
    Reference<css::lang::XComponent> component;
    Reference<css::uno::XInterface> watcher;
    Reference<css::uno::XComponentContext> context;
    QString snapshotPath;

    std::mutex mutex;
    // Guarded by mutex.
    Document *receiver = nullptr;
    bool closing = false;      // closed by us or by the user; nothing more to do
    bool closedByUser = false; // the user's close; snapshot holds the content
    bool snapshotOk = false;
    bool shown = false;

    // A document of parts (Document::appendPart), built on our thread only.
    std::unique_ptr<PartsState> parts;
};

// Registers the close watcher of a new document; fills state.watcher.
void watchClose(const std::shared_ptr<DocumentState> &state);
void unwatchClose(DocumentState &state) noexcept;

} // namespace office
