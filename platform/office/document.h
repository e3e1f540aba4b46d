#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace office {

struct DocumentState;

// One document in the word processor, made by Office::newDocument. Destroying this object
// leaves the document open in the office, and its later close is no longer reported.
class Document final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Document)

public:
    ~Document() override;

    // How every search of the document compares letters: "[anagrafica.email]" finds
    // "[Anagrafica.Email]". Callers that predict what a search finds compare the same way.
    static constexpr Qt::CaseSensitivity kSearchCase = Qt::CaseInsensitive;

    // Replaces every occurrence of text, taken literally and with kSearchCase,
    // in the whole document (body, tables, headers, footers, frames). A carriage return in
    // the replacement becomes a paragraph break; every other character goes in as it is.
    // Returns how many occurrences were replaced.
    int replaceAll(const QString &text, const QString &replacement);

    // A document made of parts, each filled on its own (one letter per card): part 0 is the
    // body as it was made; appendPart() adds the body of another file at the end, beginning
    // on a new page, and returns its number. Only the newest part is filled.
    int appendPart(const QString &path);
    // Like replaceAll, within the newest part's body text (its tables included; headers,
    // footers and frames belong to every page and are not searched), at most atMost times
    // when it is not negative.
    int replaceInPart(const QString &text, const QString &replacement, int atMost = -1);
    // Ends the building of parts (takes their marks out); call before showing the document.
    void finishParts();
    // Replaces text where it is not part of the body: headers, footers, frames.
    int replaceOutsideBody(const QString &text, const QString &replacement);
    // How often text occurs anywhere in the document (body, tables, headers, frames),
    // taken literally and with kSearchCase.
    int countAll(const QString &text);
    // On: no view updates and no undo steps while a large document is being built; off
    // again before it is shown.
    void setBulkEdit(bool on);
    // Writes a copy in the office's own format (ODF text), for appending it as a part.
    void saveCopyAsOdf(const QString &path);

    // Shows the document's window (brought to the front) or hides it. No effect once closed.
    void setVisible(bool visible);

    // Writes the document to path in Word 97 format, replacing a file there; the document
    // stays open and keeps its own state. After the user closed the document this writes
    // what it held at that moment.
    void saveAs(const QString &path);

    // Closes without saving and without a question. Nothing happens if it is closed already.
    void close();

    // Closes the way the user's own Close command does, through the office; the close is
    // then reported by closedByUser like any close of the user.
    void closeAsUser();

    bool isClosed() const;

    // The text of the document's body, paragraphs separated by '\n'.
    QString text() const;

signals:
    // The user closed the document in the office. Delivered on this object's thread,
    // after the office has let the document go (it never asks the user to save it).
    void closedByUser();

private:
    friend class Office;
    explicit Document(std::shared_ptr<DocumentState> state);

    std::shared_ptr<DocumentState> m_state;
};

} // namespace office
