#include "platform/office/uno.h"

#include "platform/office/document.h"

#include <QFile>
#include <QMetaObject>
#include <QUrl>
#include <QtDebug>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/document/DocumentEvent.hpp>
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/document/XDocumentEventListener.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/util/XCloseBroadcaster.hpp>
#include <com/sun/star/util/XCloseListener.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase2.hxx>
#include <rtl/bootstrap.hxx>

#include <csignal>

using namespace Qt::StringLiterals;

namespace office {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

rtl::OUString fileUrl(const QString &path)
{
    return toOU(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

Reference<css::uno::XComponentContext> localContext()
{
    // Once per process: the UNO runtime cannot be set up twice. Without URE_BOOTSTRAP the
    // first call into the office crashes.
    static const Reference<css::uno::XComponentContext> context =
        []() -> Reference<css::uno::XComponentContext> {
        // A write to an office that has just gone must come back as an error on the bridge,
        // not end this process.
        ::signal(SIGPIPE, SIG_IGN);
        try {
            rtl::Bootstrap::set(
                rtl::OUString("URE_BOOTSTRAP"),
                rtl::OUString("vnd.sun.star.pathname:" QUIRELLA_LO_PROGRAM "/fundamentalrc"));
            return cppu::defaultBootstrap_InitialComponentContext();
        } catch (const css::uno::Exception &e) {
            qWarning("office: UNO runtime: %s",
                     rtl::OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
            return {};
        }
    }();
    if (!context.is())
        throw Error(u"   Impossibile preparare il collegamento con LibreOffice Writer.   "_s);
    return context;
}

void fail(const css::uno::Exception &e, const QString &text, core::ErrorCode code)
{
    qWarning("office: %s: %s", qUtf8Printable(text.trimmed()),
             rtl::OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
    throw Error(text, code);
}

bool processAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (name) S ...": the state follows the last parenthesis; the name may hold any.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X';
}

namespace {

// Watches one document for its close. The office closes a document in its own time: when
// the user closes it we must take its content now, before it is gone, and must keep the
// office from asking whether to save it. Both happen here, on the thread the office calls
// us on; the rest of the program hears of it through a queued signal.
class CloseWatcher final
    : public cppu::WeakImplHelper2<css::document::XDocumentEventListener, css::util::XCloseListener>
{
public:
    explicit CloseWatcher(std::weak_ptr<DocumentState> state) : m_state(std::move(state)) {}

    void SAL_CALL documentEventOccured(const css::document::DocumentEvent &event) override
    {
        // Comes for every close by the user, also the window's close button, which never
        // reaches a close listener.
        if (event.EventName == "OnPrepareUnload")
            userClosing(event.Source);
    }
    void SAL_CALL queryClosing(const css::lang::EventObject &, sal_Bool) override {}
    // Closes made through the office's API by someone else.
    void SAL_CALL notifyClosing(const css::lang::EventObject &event) override
    {
        userClosing(event.Source);
    }
    void SAL_CALL disposing(const css::lang::EventObject &) override {}

private:
    void userClosing(const Reference<css::uno::XInterface> &source)
    {
        const std::shared_ptr<DocumentState> state = m_state.lock();
        if (!state)
            return;
        {
            std::lock_guard lock(state->mutex);
            // Our own close, or a close nobody listens to any more.
            if (state->closing || !state->receiver)
                return;
            state->closing = true;
        }
        bool saved = false;
        try {
            Reference<css::frame::XStorable> storable(source, UNO_QUERY_THROW);
            storable->storeToURL(fileUrl(state->snapshotPath),
                                 props({prop("FilterName", Any(rtl::OUString("MS Word 97"))),
                                        prop("Overwrite", Any(true))}));
            saved = true;
        } catch (const css::uno::Exception &e) {
            qWarning("office: cannot keep the closing document: %s",
                     rtl::OUStringToOString(e.Message, RTL_TEXTENCODING_UTF8).getStr());
        }
        try {
            // The close goes on without the office's save question.
            Reference<css::util::XModifiable> modifiable(source, UNO_QUERY_THROW);
            modifiable->setModified(false);
        } catch (const css::uno::Exception &) {
        }
        std::lock_guard lock(state->mutex);
        state->closedByUser = true;
        state->snapshotOk = saved;
        if (Document *receiver = state->receiver) {
            // The receiver cannot go while we hold the mutex; once it is gone, Qt drops
            // the queued call with it.
            QMetaObject::invokeMethod(
                receiver, [receiver] { Q_EMIT receiver->closedByUser(); }, Qt::QueuedConnection);
        }
    }

    std::weak_ptr<DocumentState> m_state;
};

} // namespace

void watchClose(const std::shared_ptr<DocumentState> &state)
{
    Reference<css::document::XDocumentEventListener> watcher(new CloseWatcher(state));
    Reference<css::document::XDocumentEventBroadcaster>(state->component, UNO_QUERY_THROW)
        ->addDocumentEventListener(watcher);
    Reference<css::util::XCloseBroadcaster> closeBroadcaster(state->component, UNO_QUERY);
    if (closeBroadcaster.is())
        closeBroadcaster->addCloseListener(
            Reference<css::util::XCloseListener>(watcher, UNO_QUERY_THROW));
    state->watcher = watcher;
}

void unwatchClose(DocumentState &state) noexcept
{
    if (!state.watcher.is() || !state.component.is())
        return;
    try {
        Reference<css::document::XDocumentEventBroadcaster> events(state.component, UNO_QUERY);
        if (events.is())
            events->removeDocumentEventListener(
                Reference<css::document::XDocumentEventListener>(state.watcher, UNO_QUERY));
        Reference<css::util::XCloseBroadcaster> closes(state.component, UNO_QUERY);
        if (closes.is())
            closes->removeCloseListener(
                Reference<css::util::XCloseListener>(state.watcher, UNO_QUERY));
    } catch (const css::uno::Exception &) {
        // The office is gone or the document closed: nothing is listening any more.
    } catch (...) {
    }
    state.watcher.clear();
}

} // namespace office
