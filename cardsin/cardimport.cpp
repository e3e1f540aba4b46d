/*
 * Plans an import of card drafts and then writes it. The constructor reads the existing cards into
 * a duplicate index and the category values into hashes. plan() changes nothing: it sorts the
 * drafts into cards, refusals, duplicates and new category values. The caller may then change the
 * choice of each duplicate before write() carries the plan out, once, inside one savepoint.
 * Whatever is thrown before the final commit leaves the import uncommitted.
 */
#include "cardsin/cardimport.h"

#include "platform/core/error.h"
#include "platform/db/database.h"
#include "platform/db/savepoint.h"
#include "platform/db/table.h"

#include <algorithm>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace cardsin {

namespace {

// Text of spaces alone counts as empty, while a number 0 does not.
bool emptyValue(const QVariant &v)
{
    return v.isNull() || v.toString().trimmed().isEmpty();
}

// The fields an import writes: every stored one but the number and the two stamps.
bool importedField(int f)
{
    return f != card::ID_Anagrafica && f != card::Scheda_creata && f != card::Scheda_modificata;
}

// Copies into `into` the values it lacks; returns how many.
int fillEmpty(CardDraft &into, const CardDraft &from)
{
    // A value already present is never replaced, so the receiving card wins every conflict.
    int filled = 0;
    for (int f = 0; f < card::StoredFieldCount; ++f) {
        if (!importedField(f))
            continue;
        if (emptyValue(into.values[size_t(f)]) && !emptyValue(from.values[size_t(f)])) {
            into.values[size_t(f)] = from.values[size_t(f)];
            ++filled;
        }
    }
    return filled;
}

QDateTime day(QDate d)
{
    return QDateTime(d, QTime(0, 0));
}

} // namespace

// Three categories have a card field of the same name; the values of Quirella go into Contatto.
int categoryCardField(archive::Category category)
{
    switch (category) {
    case archive::Category::Tipologia:
        return card::Tipologia;
    case archive::Category::Gruppo:
        return card::Gruppo;
    case archive::Category::Zona:
        return card::Zona;
    case archive::Category::Quirella:
        break;
    }
    return card::Contatto;
}

void ImportPlan::chooseForAll(DuplicateChoice choice)
{
    for (Duplicate &d : duplicates)
        d.choice = choice;
}

CardImport::CardImport(db::Database &database, QObject *parent)
    : QObject(parent), m_database(database),
      m_cards(new db::Table(&database, archive::cardTableName(), archive::cardFields(), this))
{
    m_cards->setSortedBy(archive::cardDefaultSort());
    m_cards->open();
    for (archive::Category c : archive::allCategories()) {
        auto *t = new db::Table(&database, archive::categoryInfo(c).table,
                                archive::categoryFields(c), this);
        t->setSortedBy(archive::categoryDefaultSort());
        t->open();
        // The arrays go by the number of the category, here and in all later lookups.
        m_categories[size_t(int(c))] = t;
        QHash<QString, int> &values = m_categoryValues[size_t(int(c))];
        for (int i = 0; i < t->recordCount(); ++i)
            values.insert(t->textAt(i, archive::categoryField::Valore).toLower(), i);
    }
    // The table must be open by now. The numbers this index gives back are row indexes, which
    // become existingRow in the plan.
    m_index.addTable(*m_cards);
}

CardImport::~CardImport() = default;

// A value present in several categories belongs to the first one in the order of allCategories().
std::optional<archive::Category> CardImport::categoryOf(const QString &value) const
{
    for (archive::Category c : archive::allCategories())
        if (hasCategoryValue(c, value))
            return c;
    return std::nullopt;
}

bool CardImport::hasCategoryValue(archive::Category category, const QString &value) const
{
    return m_categoryValues[size_t(int(category))].contains(value.toLower());
}

QString CardImport::existingText(int row, int field) const
{
    // Takes a row index, not a place in the view. The -1 of a duplicate within the file gives an
    // empty text.
    if (row < 0 || row >= m_cards->rowCount())
        return {};
    return m_cards->displayText(m_cards->row(row), field);
}

// Works on copies of the drafts and compares each card with the table and with the earlier cards
// of the file. Every duplicate starts as Skip, so nothing doubtful is written unless the choice is
// changed.
ImportPlan
CardImport::plan(const QList<CardDraft> &drafts,
                 const QHash<QString, std::optional<archive::Category>> &categories) const
{
    ImportPlan p;
    DuplicateIndex earlier;
    std::array<QHash<QString, bool>, 4> proposed;
    for (const CardDraft &d : drafts) {
        if (d.isEmpty()) {
            ++p.emptyRows;
            continue;
        }
        if (!d.refusal.isEmpty()) {
            p.refused << Refusal{d.line, d.refusal};
            continue;
        }
        CardDraft c = d;
        for (const QString &name : std::as_const(d.categories)) {
            // The caller's answer wins over the lookup, even when it is "none", which drops the
            // name.
            const std::optional<archive::Category> target =
                categories.contains(name) ? categories.value(name) : categoryOf(name);
            if (!target)
                continue;
            const int field = categoryCardField(*target);
            // The first name to reach a field keeps it. A name longer than the category allows is
            // left out, not cut.
            if (emptyValue(c.values[size_t(field)])
                && name.size() <= archive::categoryInfo(*target).size)
                c.values[size_t(field)] = name;
        }
        c.categories.clear();
        p.formulaTexts += c.formulaTexts;
        for (archive::Category cat : archive::allCategories()) {
            const QString v = c.text(categoryCardField(cat));
            QHash<QString, bool> &seen = proposed[size_t(int(cat))];
            // "Amici" and "AMICI" in one file propose a single new value, spelled as it first
            // appeared.
            if (!v.isEmpty() && !hasCategoryValue(cat, v) && !seen.contains(v.toLower())) {
                seen.insert(v.toLower(), true);
                p.newCategoryValues[size_t(int(cat))] << v;
            }
        }
        // An index into p.cards, not into the drafts: an empty row followed by two cards gives
        // them 0 and 1.
        const int k = int(p.cards.size());
        p.cards << c;
        // A match in the table comes before one in the file, so a card has at most one duplicate
        // entry.
        if (const DuplicateIndex::Match m = m_index.find(c); m.found())
            p.duplicates << Duplicate{k, m.number, -1, m.why, DuplicateChoice::Skip};
        else if (const DuplicateIndex::Match e = earlier.find(c); e.found())
            p.duplicates << Duplicate{
                k, -1, e.number,
                u"%1 della riga %2 del file"_s.arg(e.why).arg(p.cards[e.number].line),
                DuplicateChoice::Skip};
        // Added only after its own search, or the card would match itself. Duplicates are added
        // too, so a third copy may point to the second.
        earlier.add(c, k);
    }
    return p;
}

ImportOutcome CardImport::write(const ImportPlan &plan, QDate today,
                                const std::function<bool(int, int)> &progress)
{
    // A second run would meet an index that does not know the cards just added. The flag is set
    // before any work, so a stopped or failed run cannot be repeated either.
    if (m_spent)
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   Questa importazione è già stata eseguita.   "_s);
    m_spent = true;
    ImportOutcome outcome;
    outcome.refused = int(plan.refused.size());
    const int total = int(plan.cards.size());
    QList<CardDraft> cards = plan.cards;
    // The pointers lead into plan.duplicates, which stays unchanged during the call; null means
    // the card has no duplicate.
    QList<const Duplicate *> duplicateOf(total, nullptr);
    for (const Duplicate &d : plan.duplicates)
        if (d.card >= 0 && d.card < total)
            duplicateOf[d.card] = &d;
    const auto choice = [&](int k) {
        return duplicateOf[k] ? duplicateOf[k]->choice : DuplicateChoice::Add;
    };
    const auto skip = [&](int k, const QString &why) {
        ++outcome.skipped;
        outcome.skippedWhy
            << u"riga %1 (%2): %3"_s.arg(cards[k].line).arg(cards[k].text(card::Cognome_Nome), why);
    };
    // Fills of an earlier card of the file go into it before it is written; from the last
    // card back, so that a chain of them reaches the first.
    QList<bool> merged(total, false);
    // If card 2 fills 1 and 1 fills 0, step 2 puts card 2 into 1 and step 1 then puts both into 0.
    // Fills of cards in the table are left to the main loop.
    for (int k = total - 1; k >= 0; --k) {
        const Duplicate *d = duplicateOf[k];
        if (!d || d->choice != DuplicateChoice::Fill || d->earlierCard < 0)
            continue;
        merged[k] = true;
        fillEmpty(cards[d->earlierCard], cards[k]);
    }

    db::Savepoint transaction(m_database, "quirella_importa");
    for (archive::Category c : archive::allCategories()) {
        db::Table &t = *m_categories[size_t(int(c))];
        qint64 order = 0;
        for (int i = 0; i < t.recordCount(); ++i)
            order = std::max(order, t.valueAt(i, archive::categoryField::Ordine).toLongLong());
        for (const QString &v : plan.newCategoryValues[size_t(int(c))]) {
            // Each value added goes into the hash at once, so one listed twice in the plan is
            // added once.
            if (hasCategoryValue(c, v))
                continue;
            // New values follow the existing ones in steps of 10: after a highest order of 40 come
            // 50 and 60. Once the cap is reached, further values share it.
            order = std::min<qint64>(order + 10, 32767);
            t.append();
            t.setValue(archive::categoryField::Valore, v);
            t.setValue(archive::categoryField::Ordine, order);
            t.post();
            m_categoryValues[size_t(int(c))].insert(v.toLower(), t.recNo());
            ++outcome.categoriesAdded;
        }
    }

    // Where each row read stands in the table's view, for the fills.
    QHash<int, int> viewOf;
    // Duplicates name rows by index while moveTo() wants a place in the view. The map is built
    // only if some fill needs it.
    if (std::any_of(plan.duplicates.begin(), plan.duplicates.end(), [](const Duplicate &d) {
            return d.choice == DuplicateChoice::Fill && d.existingRow >= 0;
        })) {
        for (int v = 0; v < m_cards->recordCount(); ++v)
            viewOf.insert(int(m_cards->rowAt(v).index), v);
    }
    // The fate of each card, for the fills of later ones that went into it.
    QList<bool> written(total, false);
    for (int k = 0; k < total; ++k) {
        // Asked at cards 0, 64, 128 and so on. Stopping leaves by exception, past the commit.
        if (progress && k % 64 == 0 && !progress(k, total))
            throw Stopped{};
        const Duplicate *d = duplicateOf[k];
        const CardDraft &c = cards[k];
        if (merged[k]) {
            // The values are already inside the earlier card, so this one shares its fate. That
            // card has a lower index, so its fate is known by now.
            if (written[d->earlierCard]) {
                ++outcome.filled;
                written[k] = true;
            } else {
                skip(k, u"la riga %1, che doveva completare, non è stata importata"_s.arg(
                            cards[d->earlierCard].line));
            }
            continue;
        }
        const DuplicateChoice what = choice(k);
        if (what == DuplicateChoice::Skip) {
            skip(k, u"doppione (%1)"_s.arg(d ? d->why : QString()));
            continue;
        }
        if (what == DuplicateChoice::Fill && d && d->existingRow >= 0) {
            const auto at = viewOf.constFind(d->existingRow);
            if (at == viewOf.cend()) {
                skip(k, u"la scheda da completare non c'è più"_s);
                continue;
            }
            m_cards->moveTo(*at);
            m_cards->edit();
            int filled = 0;
            for (int f = 0; f < card::StoredFieldCount; ++f) {
                if (!importedField(f) || emptyValue(c.values[size_t(f)]))
                    continue;
                // What the table holds is kept; the file only supplies what is missing.
                if (!emptyValue(m_cards->value(f)))
                    continue;
                m_cards->setValue(f, c.values[size_t(f)]);
                ++filled;
            }
            // The edit is cancelled so that a card that gained nothing does not get a new
            // modification stamp.
            if (filled == 0) {
                m_cards->cancel();
                skip(
                    k,
                    u"la scheda che esiste già non ha campi vuoti che questa riga possa completare"_s);
                continue;
            }
            m_cards->setValue(card::Scheda_modificata, day(today));
            m_cards->post();
            ++outcome.filled;
            written[k] = true;
            continue;
        }
        // Reached by cards without a duplicate and by duplicates the caller chose to add anyway.
        m_cards->append();
        for (int f = 0; f < card::StoredFieldCount; ++f)
            if (importedField(f) && !emptyValue(c.values[size_t(f)]))
                m_cards->setValue(f, c.values[size_t(f)]);
        // Both stamps are the import's day; importedField() keeps those of the file out.
        m_cards->setValue(card::Scheda_creata, day(today));
        m_cards->setValue(card::Scheda_modificata, day(today));
        m_cards->post();
        ++outcome.added;
        written[k] = true;
    }
    // The last chance to stop, with every card posted but nothing committed.
    if (progress && !progress(total, total))
        throw Stopped{};
    transaction.commit();
    return outcome;
}

QStringList outcomeLines(const ImportOutcome &o)
{
    // Only a count of exactly 1 takes the first text; 0 goes through the second and gives "Righe
    // saltate: 0".
    const auto n = [](int count, const char16_t *one, const char16_t *many) {
        return count == 1 ? QString::fromUtf16(one) : QString::fromUtf16(many).arg(count);
    };
    QStringList lines;
    lines << n(o.added, u"Schede aggiunte: 1", u"Schede aggiunte: %1");
    lines << n(o.filled, u"Schede esistenti completate: 1", u"Schede esistenti completate: %1");
    lines << n(o.skipped, u"Righe saltate: 1", u"Righe saltate: %1");
    lines << n(o.refused, u"Righe rifiutate: 1", u"Righe rifiutate: %1");
    // Unlike the four lines above, this one is left out when its count is zero.
    if (o.categoriesAdded > 0)
        lines << n(o.categoriesAdded, u"Valori aggiunti alle tabelle delle categorie: 1",
                   u"Valori aggiunti alle tabelle delle categorie: %1");
    return lines;
}

} // namespace cardsin
