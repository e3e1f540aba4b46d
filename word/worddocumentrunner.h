#pragma once

#include "platform/core/errorsink.h"
#include "platform/office/office.h"
#include "word/placeholders.h"

#include <QObject>
#include <QString>

class QWidget;

#include <functional>
#include <memory>
#include <vector>

namespace office {
class Document;
}

namespace word {

// "   Impossibile collegarsi a Microsoft Word !   ", the one message of a failed request.
QString cannotReachWordText();

// Makes documents from templates for the current card and handles their close. One per
// main window, for the whole run: it holds the connection to the word processor and every
// produced document that is still open.
class WordDocumentRunner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WordDocumentRunner)

public:
    using ShowWarning = std::function<void(const QString &text)>;

    // showWarning shows a text to the user (the message box's ShowWarning) and must stay
    // callable as long as this object lives. A failure of the close handler, which runs from
    // the event loop, goes to errors (the application's error report), which must outlive it.
    WordDocumentRunner(office::Settings settings, ShowWarning showWarning, core::ErrorSink &errors,
                       QObject *parent = nullptr);
    ~WordDocumentRunner() override;

    // Everything of the Word button after the template is chosen: a new document from
    // the template, every placeholder of the card replaced in field order, the word
    // processor shown. A failure of any of that is shown as cannotReachWordText() and
    // stops the filling. The wait cursor is shown meanwhile and put back in every case;
    // showing the document comes last, outside that, and throws (office::Error) when the
    // word processor no longer answers: let it go to the error report.
    void produce(const QString &templatePath, const CardTexts &card);

    // One document for a selection: the template filled once for each card, in order, each
    // on a new page, with a progress window that can stop it (nothing is left open then).
    // The document is the user's to save where they like: its close does not replace
    // "ultimo.doc". A failure shows cannotReachWordText(). Returns whether it was shown.
    bool produceMerged(const QString &templatePath, const std::vector<CardTexts> &cards,
                       QWidget *progressParent = nullptr);

    // The close handler of a produced document: saves it as "ultimo.doc" in the documents
    // folder, hides it, closes it without a question. Connected for every document made
    // here, with that document. Throws office::Error; a failed step ends the handler.
    // After the user's close of the last produced document, an office started for them
    // is ended when the user has nothing else open in it.
    void WdClose1(office::Document *document);

    // Where "ultimo.doc" goes; by default the user's documents folder (XDG).
    void setDocumentsFolder(const QString &folder) { m_documentsFolder = folder; }
    QString documentsFolder() const { return m_documentsFolder; }
    QString lastDocumentPath() const;

    // The newest document produced, or null; it may have been closed since.
    office::Document *currentDocument() const { return m_current; }
    // The newest document for a selection that is still open, or null.
    office::Document *lettersDocument() const
    {
        return m_merged.empty() ? nullptr : m_merged.back().get();
    }
    office::Office &office() { return *m_office; }

signals:
    // After WdClose1 saved a closed document to path and ran to its end.
    void documentSaved(const QString &path);

private:
    void onClosedByUser(office::Document *document);
    // After the user's close of a document: an office started for ours ends with the last.
    void endOfficeIfNothingOpen();

    ShowWarning m_showWarning;
    core::ErrorSink &m_errors;
    QString m_documentsFolder;
    std::unique_ptr<office::Office> m_office;
    // Produced documents not yet closed; before the office, which must outlive them.
    std::vector<std::unique_ptr<office::Document>> m_documents;
    office::Document *m_current = nullptr;
    // Documents for a selection that are still open; their close saves nothing.
    std::vector<std::unique_ptr<office::Document>> m_merged;
    // A document for a selection is being built, hidden in the office.
    bool m_merging = false;
};

} // namespace word
