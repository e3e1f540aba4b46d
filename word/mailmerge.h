#pragma once

#include "word/placeholders.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace office {
class Document;
class Office;
} // namespace office

namespace word {

// One document in which the template is filled once for each card, in the given order, each
// card's letter beginning on a new page; placeholders and the text rule as for one card.
// progress (may be empty) hears the cards done and the total; returning false stops the
// building, and the half-built document is closed. Returns the document hidden, or null when
// stopped. Throws office::Error.
std::unique_ptr<office::Document>
buildMergedDocument(office::Office &office, const QString &templatePath,
                    const std::vector<CardTexts> &cards,
                    const std::function<bool(int done, int total)> &progress = {});

} // namespace word
