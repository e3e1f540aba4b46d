/*
 * Finds cards that may already exist by comparing reduced keys instead of the texts themselves.
 * Three functions fold a name, a phone number or an e-mail address into a key, or return an empty
 * one when the text is no use for comparing. DuplicateIndex keeps the hash of each key with the
 * caller's number, for table rows and drafts alike, and find reduces a draft through the same
 * functions before looking it up, so both sides must change together.
 */
#include "cardsin/duplicates.h"

#include "archive/schema.h"
#include "platform/db/table.h"

#include <QVarLengthArray>

#include <algorithm>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace cardsin {

namespace {

// The base letter of the accented letters of U+00C0..U+00FF, lower case; 0 for the others.
constexpr char Latin1Base[64] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'c', 'e', 'e', 'e', 'e', 'i',
                                 'i', 'i', 'i', 'd', 'n', 'o', 'o', 'o', 'o', 'o', 0,   'o', 'u',
                                 'u', 'u', 'u', 'y', 0,   's', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                 'c', 'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i', 'd', 'n', 'o', 'o',
                                 'o', 'o', 'o', 0,   'o', 'u', 'u', 'u', 'u', 'y', 0,   'y'};

// addKeys and find both hash through here: with another seed on one side no key would be found.
size_t hashed(const QByteArray &key)
{
    return qHash(QByteArrayView(key), size_t(0x51a7e11a));
}

} // namespace

QByteArray nameKey(QByteArrayView utf8)
{
    // Words of letters and digits, lower case and without accents, sorted: "Rossi Mario" and
    // "MARIO ROSSI" give one key. Other scripts keep their bytes.
    QByteArray folded;
    folded.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                folded += char(c);
            else if (c >= 'A' && c <= 'Z')
                folded += char(c - 'A' + 'a');
            else if (c == '\'' || c == '.')
                continue; // "D'Angelo" and "DAngelo", "S.r.l." and "srl"
            else
                folded += ' ';
        } else if (c == 0xC3 && i + 1 < utf8.size()) {
            // The second byte of a C3 pair runs from 80 to BF for U+00C0 to U+00FF, so subtracting
            // 0x80 gives the table index: "ò" is C3 B2, index 50, and becomes "o". A letter whose
            // entry is 0 keeps its two bytes.
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            const char base = next >= 0x80 && next < 0xC0 ? Latin1Base[next - 0x80] : 0;
            if (base)
                folded += base;
            else
                folded += utf8.sliced(i, 2);
            ++i;
        } else {
            folded += char(c);
        }
    }
    // The words as views into folded, sorted, joined by one blank.
    QVarLengthArray<QByteArrayView, 8> words;
    for (qsizetype i = 0; i < folded.size();) {
        while (i < folded.size() && folded[i] == ' ')
            ++i;
        const qsizetype start = i;
        while (i < folded.size() && folded[i] != ' ')
            ++i;
        if (i > start)
            words.append(QByteArrayView(folded.constData() + start, i - start));
    }
    // A text of signs alone, such as "- ,", leaves no words and gives an empty key.
    if (words.isEmpty())
        return {};
    std::sort(words.begin(), words.end());
    QByteArray key;
    key.reserve(folded.size());
    for (const QByteArrayView &w : words) {
        if (!key.isEmpty())
            key += ' ';
        key += w;
    }
    return key;
}

QByteArray phoneKey(QByteArrayView utf8)
{
    QByteArray digits;
    digits.reserve(utf8.size());
    for (char c : utf8)
        if (c >= '0' && c <= '9')
            digits += c;
    // Only a number marked as international may lose its 39: "+39 051 1234567" and "0039 051
    // 1234567" both give 0511234567, while "392 1234567" carries no mark and keeps all its digits.
    const bool international = utf8.trimmed().startsWith('+') || digits.startsWith("00");
    if (digits.startsWith("0039"))
        digits.remove(0, 4);
    else if (international && digits.startsWith("39"))
        digits.remove(0, 2);
    // Too short to tell two people apart ("1", "112", a blank with a dash).
    return digits.size() >= 6 ? digits : QByteArray();
}

QByteArray emailKey(QByteArrayView utf8)
{
    // Lower case comes first so that "MAILTO:" is taken off too; a text without @ gives an empty
    // key.
    QByteArray e = utf8.trimmed().toByteArray().toLower();
    if (e.startsWith("mailto:"))
        e.remove(0, 7);
    return e.contains('@') ? e : QByteArray();
}

void DuplicateIndex::addKeys(QByteArrayView name, QByteArrayView phones[3], QByteArrayView email,
                             int number)
{
    // Empty keys are left out, or all cards without an e-mail would match one another. insert
    // replaces the number of a key already there, so the last one added is the one find returns.
    if (const QByteArray k = nameKey(name); !k.isEmpty())
        m_names.insert(hashed(k), number);
    for (int i = 0; i < 3; ++i)
        if (const QByteArray k = phoneKey(phones[i]); !k.isEmpty())
            m_phones.insert(hashed(k), number);
    if (const QByteArray k = emailKey(email); !k.isEmpty())
        m_emails.insert(hashed(k), number);
}

void DuplicateIndex::addTable(const db::Table &cards)
{
    m_names.reserve(m_names.size() + cards.rowCount());
    m_phones.reserve(m_phones.size() + cards.rowCount() * 2);
    m_emails.reserve(m_emails.size() + cards.rowCount());
    // Backwards, so that of two cards with one key the first read is the one named.
    for (int i = cards.rowCount() - 1; i >= 0; --i) {
        const db::Row &r = cards.row(i);
        // A skipped row still uses up its index, so the numbers stay valid for cards.row().
        if (r.fieldCount() == 0 || r.incomplete)
            continue;
        QByteArrayView phones[3] = {r.bytes(card::Telefono), r.bytes(card::Cellulare),
                                    r.bytes(card::Fax)};
        addKeys(r.bytes(card::Cognome_Nome), phones, r.bytes(card::Email), i);
    }
}

void DuplicateIndex::add(const CardDraft &draft, int number)
{
    const QByteArray name = draft.text(card::Cognome_Nome).toUtf8();
    // The UTF-8 copies need names of their own: phones only points into them, and addKeys still
    // reads them.
    const QByteArray p[3] = {draft.text(card::Telefono).toUtf8(),
                             draft.text(card::Cellulare).toUtf8(), draft.text(card::Fax).toUtf8()};
    QByteArrayView phones[3] = {p[0], p[1], p[2]};
    const QByteArray email = draft.text(card::Email).toUtf8();
    addKeys(name, phones, email, number);
}

DuplicateIndex::Match DuplicateIndex::find(const CardDraft &draft) const
{
    if (const QByteArray k = nameKey(draft.text(card::Cognome_Nome).toUtf8()); !k.isEmpty())
        if (auto it = m_names.constFind(hashed(k)); it != m_names.cend())
            return {*it, u"stesso nome"_s};
    // The three fields share one table, so a draft's Cellulare also finds a card that has the
    // number as Telefono. The message quotes the number as the draft writes it, not its key.
    for (int f : {int(card::Telefono), int(card::Cellulare), int(card::Fax)}) {
        const QString number = draft.text(f);
        if (const QByteArray k = phoneKey(number.toUtf8()); !k.isEmpty())
            if (auto it = m_phones.constFind(hashed(k)); it != m_phones.cend())
                return {*it, u"stesso numero di telefono (%1)"_s.arg(number)};
    }
    const QString email = draft.text(card::Email);
    if (const QByteArray k = emailKey(email.toUtf8()); !k.isEmpty())
        if (auto it = m_emails.constFind(hashed(k)); it != m_emails.cend())
            return {*it, u"stessa email (%1)"_s.arg(email)};
    return {};
}

} // namespace cardsin
