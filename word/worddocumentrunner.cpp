#include "word/worddocumentrunner.h"

#include "word/mailmerge.h"

#include "platform/core/errorsink.h"
#include "platform/office/document.h"
#include "platform/office/error.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QtDebug>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace word {

QString cannotReachWordText()
{
    return u"   Impossibile collegarsi a Microsoft Word !   "_s;
}

WordDocumentRunner::WordDocumentRunner(office::Settings settings, ShowWarning showWarning,
                                       core::ErrorSink &errors, QObject *parent)
    : QObject(parent), m_showWarning(std::move(showWarning)), m_errors(errors),
      m_documentsFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
      m_office(std::make_unique<office::Office>(std::move(settings)))
{}

// The documents go first and stay open in the word processor; the office follows.
WordDocumentRunner::~WordDocumentRunner() = default;

QString WordDocumentRunner::lastDocumentPath() const
{
    return QDir(m_documentsFolder).filePath(u"ultimo.doc"_s);
}

void WordDocumentRunner::produce(const QString &templatePath, const CardTexts &card)
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    // The cursor comes back in every case, also when showing the warning fails.
    struct CursorBack
    {
        bool done = false;
        void operator()()
        {
            if (!std::exchange(done, true))
                QGuiApplication::restoreOverrideCursor();
        }
        ~CursorBack() { (*this)(); }
    } cursorBack;

    // A new request replaces the newest pair, also when it fails.
    m_current = nullptr;
    office::Document *document = nullptr;
    try {
        std::unique_ptr<office::Document> made = m_office->newDocument(templatePath);
        document = made.get();
        connect(document, &office::Document::closedByUser, this,
                [this, document] { onClosedByUser(document); });
        m_documents.push_back(std::move(made));
        m_current = document;
        for (const Placeholder &p : placeholderList(card))
            document->replaceAll(p.text, p.replacement);
    } catch (const std::exception &e) {
        qWarning("word: %s", e.what());
        m_showWarning(cannotReachWordText());
    }

    cursorBack();
    // Without a document there is nothing to show; and an office out of reach has been
    // reported once already, a second try would only make the user wait again.
    if (document)
        document->setVisible(true);
}

bool WordDocumentRunner::produceMerged(const QString &templatePath,
                                       const std::vector<CardTexts> &cards, QWidget *progressParent)
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    struct CursorBack
    {
        ~CursorBack() { QGuiApplication::restoreOverrideCursor(); }
    } cursorBack;
    QProgressDialog progress(u"Preparazione delle lettere..."_s, u"Interrompi"_s, 0,
                             int(cards.size()), progressParent);
    progress.setWindowTitle(u"Lettere"_s);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setAutoReset(false);
    std::unique_ptr<office::Document> document;
    QScopedValueRollback merging(m_merging, true);
    try {
        document = buildMergedDocument(*m_office, templatePath, cards, [&](int done, int total) {
            progress.setMaximum(total);
            progress.setValue(done);
            progress.setLabelText(u"Preparazione delle lettere: %1 di %2"_s.arg(done).arg(total));
            QCoreApplication::processEvents();
            return !progress.wasCanceled();
        });
    } catch (const std::exception &e) {
        qWarning("word: %s", e.what());
        progress.reset();
        m_showWarning(cannotReachWordText());
        return false;
    }
    progress.reset();
    if (!document)
        return false;
    office::Document *shown = document.get();
    connect(shown, &office::Document::closedByUser, this, [this, shown] {
        auto it = std::find_if(m_merged.begin(), m_merged.end(),
                               [shown](const auto &d) { return d.get() == shown; });
        if (it != m_merged.end()) {
            it->release()->deleteLater();
            m_merged.erase(it);
        }
        endOfficeIfNothingOpen();
    });
    m_merged.push_back(std::move(document));
    shown->setVisible(true);
    return true;
}

void WordDocumentRunner::WdClose1(office::Document *document)
{
    if (!QDir().mkpath(m_documentsFolder))
        throw office::Error(u"   Impossibile creare la cartella \"%1\".   "_s.arg(
                                QDir::toNativeSeparators(m_documentsFolder)),
                            core::ErrorCode::Io);
    const QString path = lastDocumentPath();
    document->saveAs(path);
    document->setVisible(false);
    document->close();
    Q_EMIT documentSaved(path);
}

void WordDocumentRunner::onClosedByUser(office::Document *document)
{
    // Runs from the event loop: nothing may escape.
    core::guard(m_errors, [&] { WdClose1(document); });
    // Closed in the word processor either way: its object has nothing left to do.
    auto it = std::find_if(m_documents.begin(), m_documents.end(),
                           [document](const auto &d) { return d.get() == document; });
    if (it != m_documents.end()) {
        if (m_current == document)
            m_current = nullptr;
        // We are inside its signal: let it go once that is over.
        it->release()->deleteLater();
        m_documents.erase(it);
    }
    endOfficeIfNothingOpen();
}

void WordDocumentRunner::endOfficeIfNothingOpen()
{
    // The last one gone: an office we started for it goes too, unless the user has opened
    // something of their own in it, so that its start window does not stay on screen. Letters
    // still open, or being built hidden, are ours and keep it.
    const auto closed = [](const auto &d) { return d->isClosed(); };
    if (!m_merging && std::all_of(m_documents.begin(), m_documents.end(), closed)
        && std::all_of(m_merged.begin(), m_merged.end(), closed))
        m_office->endIfUnused();
}

} // namespace word
