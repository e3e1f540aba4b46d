/*
 * Operates one LibreOffice Writer document through UNO: it replaces and reads text, shows or hides
 * the window, saves and closes. The methods work on a shared DocumentState, whose flags are read
 * and written under its mutex, while the mutex is not held during calls into the office. On a
 * closed document replaceAll and text throw, and setVisible, close and closeAsUser do nothing;
 * saveAs can still write the snapshot if the user closed it. UNO exceptions are passed to fail
 * with a message for the user, except those that close expects.
 */
#include "platform/office/document.h"

#include "platform/office/uno.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtDebug>

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/frame/DispatchHelper.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDispatchHelper.hpp>
#include <com/sun/star/frame/XDispatchProvider.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextDocument.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XReplaceDescriptor.hpp>
#include <com/sun/star/util/XReplaceable.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace office {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

const QString kRefused = u"   LibreOffice Writer ha rifiutato l'operazione sul documento.   "_s;

// Gives an empty reference when the document has no controller, that is, no view at present. A
// component that is not a model throws a UNO exception, so calls belong inside a try block.
Reference<css::frame::XFrame> frameOf(const Reference<css::lang::XComponent> &component)
{
    Reference<css::frame::XModel> model(component, UNO_QUERY_THROW);
    Reference<css::frame::XController> controller = model->getCurrentController();
    if (!controller.is())
        return {};
    return controller->getFrame();
}

// Read, not set and put back: setting it would race with the office's bridge threads.
mode_t processUmask()
{
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

// Writes through a temporary file beside the target, then renames it over: a failure
// leaves the previous file as it was.
template<class Write> void replaceFile(const QString &path, Write write)
{
    const QString cannotSave =
        u"   Impossibile salvare il documento \"%1\".   "_s.arg(QDir::toNativeSeparators(path));
    const QFileInfo target(path);
    // In the target's own folder, because a rename cannot cross file systems. The final X's are
    // replaced to make the name unique.
    QTemporaryFile temp(target.absolutePath() + u"/."_s + target.fileName() + u".XXXXXX"_s);
    if (!temp.open())
        throw Error(cannotSave, core::ErrorCode::Io);
    // The file and its name outlast close(); the write callback opens it again by name.
    temp.close();
    // A temporary file is private to us; the document is the user's, made as any other.
    ::chmod(QFile::encodeName(temp.fileName()).constData(), 0666 & ~processUmask());
    // If this throws, the rename is not reached and the destructor of temp removes the unfinished
    // file.
    write(temp.fileName(), cannotSave);
    std::error_code ec;
    // Unlike QFile::rename, this replaces an existing target. The error_code form keeps a failure
    // from leaving as a filesystem exception, so that it becomes an Error.
    std::filesystem::rename(QFile::encodeName(temp.fileName()).toStdString(),
                            QFile::encodeName(target.absoluteFilePath()).toStdString(), ec);
    if (ec)
        throw Error(cannotSave, core::ErrorCode::Io);
    // The temporary name no longer exists after the rename, so the destructor has nothing left to
    // remove.
    temp.setAutoRemove(false);
}

} // namespace

Document::Document(std::shared_ptr<DocumentState> state) : m_state(std::move(state))
{
    std::lock_guard lock(m_state->mutex);
    m_state->receiver = this;
}

Document::~Document()
{
    {
        // Clearing receiver before the watch is removed means that a close arriving between the
        // two steps finds no pointer to the dying object. The braces release the mutex before
        // unwatchClose runs.
        std::lock_guard lock(m_state->mutex);
        m_state->receiver = nullptr;
    }
    unwatchClose(*m_state);
}

bool Document::isClosed() const
{
    // The answer describes this moment only. The office can close the document right afterwards,
    // which is why callers still catch UNO exceptions after a check.
    std::lock_guard lock(m_state->mutex);
    return m_state->closing;
}

int Document::replaceAll(const QString &text, const QString &replacement)
{
    // An empty search text counts as no occurrence, even on a closed document, because this test
    // comes first.
    if (text.isEmpty())
        return 0;
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    try {
        Reference<css::util::XReplaceable> replaceable(m_state->component, UNO_QUERY_THROW);
        Reference<css::util::XReplaceDescriptor> descriptor =
            replaceable->createReplaceDescriptor();
        setLiteralSearch(Reference<css::util::XSearchDescriptor>(descriptor, UNO_QUERY_THROW),
                         text);
        // Without a carriage return the office replaces everything in a single call and returns
        // the count. Otherwise the occurrences are collected first and set one by one.
        if (!replacement.contains(u'\r')) {
            descriptor->setReplaceString(toOU(replacement));
            return replaceable->replaceAll(
                Reference<css::util::XSearchDescriptor>(descriptor, UNO_QUERY_THROW));
        }
        // The office's replace puts a carriage return in as a raw character; set through
        // a text range it becomes a paragraph break.
        Reference<css::container::XIndexAccess> found = replaceable->findAll(
            Reference<css::util::XSearchDescriptor>(descriptor, UNO_QUERY_THROW));
        const rtl::OUString value = toOU(replacement);
        const sal_Int32 count = found.is() ? found->getCount() : 0;
        // The list was complete before the first change, so a replacement that contains the search
        // text is not found again: three occurrences give three replacements.
        for (sal_Int32 i = 0; i < count; ++i)
            Reference<css::text::XTextRange>(found->getByIndex(i), UNO_QUERY_THROW)
                ->setString(value);
        return count;
    } catch (const css::uno::Exception &e) {
        // Nothing is returned after this call, so the method relies on fail to throw; text() does
        // the same.
        fail(e, kRefused);
    }
}

void Document::setVisible(bool visible)
{
    if (isClosed())
        return;
    try {
        Reference<css::frame::XFrame> frame = frameOf(m_state->component);
        Reference<css::awt::XWindow> window =
            frame.is() ? frame->getContainerWindow() : Reference<css::awt::XWindow>();
        // Without a view there is no window to show or hide; the call ends quietly and shown keeps
        // its value.
        if (!window.is())
            return;
        window->setVisible(visible);
        if (visible) {
            // Queried without the throwing form: a window that cannot be raised is still shown.
            Reference<css::awt::XTopWindow> top(window, UNO_QUERY);
            if (top.is())
                top->toFront();
        }
        // Recorded only after the office has carried out the change, so an exception above leaves
        // shown as it was.
        std::lock_guard lock(m_state->mutex);
        m_state->shown = visible;
    } catch (const css::uno::Exception &e) {
        fail(e, visible ? u"   Impossibile mostrare LibreOffice Writer.   "_s
                        : u"   Impossibile nascondere LibreOffice Writer.   "_s);
    }
}

void Document::saveAs(const QString &path)
{
    bool closedByUser = false;
    bool snapshotOk = false;
    {
        // Both flags are copied under one lock so that they belong to the same moment.
        std::lock_guard lock(m_state->mutex);
        closedByUser = m_state->closedByUser;
        snapshotOk = m_state->snapshotOk;
    }
    // Has to come before the isClosed() test, which throws: a document the user closed can still
    // be written from its snapshot, while closing without closedByUser means refusal.
    if (closedByUser) {
        // The office has let the document go; what it held was kept as it closed.
        replaceFile(path, [&](const QString &temp, const QString &cannotSave) {
            QFile from(m_state->snapshotPath);
            QFile to(temp);
            // Without a usable snapshot the error leaves replaceFile before the rename, so a file
            // already at path stays as it is.
            if (!snapshotOk || !from.open(QIODevice::ReadOnly)
                || !to.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw Error(cannotSave, core::ErrorCode::Io);
            const QByteArray bytes = from.readAll();
            // write() may only fill QFile's buffer, so a full disk can show up as late as flush();
            // the destructor would not report it.
            if (to.write(bytes) != bytes.size() || !to.flush())
                throw Error(cannotSave, core::ErrorCode::Io);
        });
        return;
    }
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    replaceFile(path, [&](const QString &temp, const QString &cannotSave) {
        try {
            Reference<css::frame::XStorable> storable(m_state->component, UNO_QUERY_THROW);
            // storeToURL exports a copy, whereas storeAsURL would make the temporary file the
            // document's own location. Overwrite is needed because replaceFile has already created
            // that file.
            storable->storeToURL(fileUrl(temp),
                                 props({prop("FilterName", Any(rtl::OUString("MS Word 97"))),
                                        prop("Overwrite", Any(true))}));
        } catch (const css::uno::Exception &e) {
            fail(e, cannotSave, core::ErrorCode::Io);
        }
    });
}

void Document::close()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Test and set happen under one lock, so of several callers only the first goes on to the
        // office. The flag is not taken back if the office then fails.
        if (m_state->closing)
            return;
        m_state->closing = true;
    }
    // Done before the close itself, so that closing from the program is not reported as a close by
    // the user.
    unwatchClose(*m_state);
    try {
        Reference<css::util::XModifiable> modifiable(m_state->component, UNO_QUERY);
        // A document marked as unmodified gives the office no reason to ask about saving.
        if (modifiable.is())
            modifiable->setModified(false);
        Reference<css::util::XCloseable>(m_state->component, UNO_QUERY_THROW)->close(true);
    } catch (const css::util::CloseVetoException &) {
        // Busy (printing, say): with close(true) the office closes it when it is done.
    } catch (const css::lang::DisposedException &) {
        // Gone already, with the office or by itself.
    } catch (const css::uno::Exception &e) {
        fail(e, kRefused);
    }
}

void Document::closeAsUser()
{
    if (isClosed())
        return;
    try {
        // frameOf may return an empty reference; the throwing query turns that into an exception,
        // which ends in the refusal message.
        Reference<css::frame::XDispatchProvider> frame(frameOf(m_state->component),
                                                       UNO_QUERY_THROW);
        Reference<css::frame::XDispatchHelper> helper =
            css::frame::DispatchHelper::create(m_state->context);
        // Neither sets closing nor removes the watch, unlike close(), so the close that follows is
        // noticed like one made by the user.
        helper->executeDispatch(frame, rtl::OUString(".uno:CloseDoc"), rtl::OUString("_self"), 0,
                                Sequence<css::beans::PropertyValue>());
    } catch (const css::uno::Exception &e) {
        fail(e, kRefused);
    }
}

QString Document::text() const
{
    // Throws instead of returning an empty string, which a caller could not tell from a document
    // without text.
    if (isClosed())
        throw Error(kRefused, core::ErrorCode::InvalidState);
    try {
        Reference<css::text::XTextDocument> document(m_state->component, UNO_QUERY_THROW);
        return fromOU(document->getText()->getString());
    } catch (const css::uno::Exception &e) {
        fail(e, kRefused);
    }
}

} // namespace office
