#include "word/mailmerge.h"

#include "platform/office/document.h"
#include "platform/office/office.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace word {

namespace {

// A value that holds a placeholder itself is replaced again at that field's turn, as for a
// single card: such a card is searched for every placeholder, as often as it occurs.
bool holdsPlaceholder(const CardTexts &card)
{
    for (const auto &field : card)
        if (field.second.contains(kPlaceholderStart, office::Document::kSearchCase))
            return true;
    return false;
}

} // namespace

std::unique_ptr<office::Document> buildMergedDocument(office::Office &office,
                                                      const QString &templatePath,
                                                      const std::vector<CardTexts> &cards,
                                                      const std::function<bool(int, int)> &progress)
{
    std::unique_ptr<office::Document> document = office.newDocument(templatePath);
    struct CloseUnlessKept
    {
        office::Document *document;
        ~CloseUnlessKept()
        {
            if (document) {
                try {
                    document->close();
                } catch (...) {
                    // Already failing; that failure is the one to report.
                }
            }
        }
    } guard{document.get()};

    // Each further letter is the template again, read from a copy in the office's own format.
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(u"modello.odt"_s);
    if (cards.size() > 1)
        document->saveCopyAsOdf(copy);
    // How often each placeholder occurs in the template: a letter needs no more searches.
    QHash<QString, int> occurs;
    if (!cards.empty())
        for (const Placeholder &p : placeholderList(cards.front()))
            occurs.insert(p.text, document->countAll(p.text));
    document->setBulkEdit(true);

    const int total = int(cards.size());
    for (int i = 0; i < total; ++i) {
        if (progress && !progress(i, total))
            return nullptr;
        if (i > 0)
            document->appendPart(copy);
        const CardTexts &card = cards[size_t(i)];
        const bool nested = holdsPlaceholder(card);
        for (const Placeholder &p : placeholderList(card)) {
            const int n = occurs.value(p.text);
            if (n > 0 || nested)
                document->replaceInPart(p.text, p.replacement, nested ? -1 : n);
        }
    }
    document->finishParts();
    // Headers, footers and frames are the same on every page: no card's values go there.
    for (auto it = occurs.cbegin(); it != occurs.cend(); ++it)
        if (it.value() > 0)
            document->replaceOutsideBody(it.key(), {});
    document->setBulkEdit(false);
    if (progress)
        progress(total, total);
    guard.document = nullptr;
    return document;
}

} // namespace word
