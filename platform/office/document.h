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

    // Replaces every occurrence of text, taken literally and without regard to letter case,
    // in the whole document (body, tables, headers, footers, frames). A carriage return in
    // the replacement becomes a paragraph break; every other character goes in as it is.
    // Returns how many occurrences were replaced.
    int replaceAll(const QString &text, const QString &replacement);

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
