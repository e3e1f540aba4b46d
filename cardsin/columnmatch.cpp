/*
 * Turns the columns of a table into card drafts. targetForHeader and proposeTargets decide what a
 * column holds, from its title first and from sample values where the title settles nothing.
 * draftFromRecord then gathers a record's cells by target, joins them into card fields and hands
 * the draft to finishDraft, which tidies the texts and checks their sizes. A problem with a record
 * does not stop the run: it is stored as text in the draft's refusal, where the first one found is
 * kept. The functions share nothing but lookup tables and patterns that stay unchanged once built.
 */
#include "cardsin/columnmatch.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;
namespace card = archive::card;

namespace cardsin {

namespace {

// Lower case, accents and punctuation gone, blanks single: "E-mail" and "email" alike.
QString normalized(const QString &title)
{
    // Decomposition splits an accented letter into its base letter and a combining mark. The loop
    // drops the mark, so "Città" ends as "citta".
    const QString decomposed = title.normalized(QString::NormalizationForm_D).toLower();
    QString out;
    out.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        // Punctuation becomes a blank instead of vanishing, so "C.A.P." turns into "c a p". Runs
        // of blanks and those at the ends go in the final simplified().
        out += c.isLetterOrNumber() ? c : u' ';
    }
    return out.simplified();
}

// The keys are looked up with normalized titles, so they must be written in that form: lower case,
// no accents, no punctuation, single blanks. A key such as "città" could not match. If a key is
// listed under two targets, the later insert replaces the earlier one.
const QHash<QString, Target> &headerWords()
{
    static const QHash<QString, Target> words = [] {
        QHash<QString, Target> w;
        const auto add = [&w](Target t, std::initializer_list<const char16_t *> names) {
            for (const char16_t *n : names)
                w.insert(QString::fromUtf16(n), t);
        };
        add(Target::Cliente, {u"cliente", u"cognome nome", u"cognome e nome", u"nome e cognome",
                              u"nome cognome", u"nominativo", u"nome completo", u"intestatario",
                              u"denominazione", u"full name", u"display name", u"contatto nome"});
        add(Target::RagioneSociale, {u"ragione sociale", u"azienda", u"ditta", u"societa",
                                     u"impresa", u"company", u"organization", u"organizzazione",
                                     u"organisation", u"nome azienda", u"esercizio", u"negozio"});
        add(Target::Cognome, {u"cognome", u"surname", u"last name", u"family name"});
        add(Target::Nome, {u"nome", u"first name", u"given name", u"name", u"nome proprio"});
        add(Target::Indirizzo, {u"indirizzo", u"via", u"address", u"street", u"strada",
                                u"indirizzo via", u"via e numero", u"indirizzo di residenza",
                                u"sede", u"home street", u"business street"});
        add(Target::Civico, {u"civico", u"numero civico", u"n civico", u"nr civico"});
        add(Target::Citta, {u"citta", u"comune", u"localita", u"paese", u"city", u"town",
                            u"home city", u"business city"});
        add(Target::Cap, {u"cap", u"c a p", u"codice postale", u"codice di avviamento postale",
                          u"zip", u"zip code", u"postal code", u"postcode"});
        add(Target::Provincia,
            {u"provincia", u"prov", u"pr", u"sigla provincia", u"state", u"region"});
        add(Target::Telefono,
            {u"telefono", u"tel", u"telefono fisso", u"telefono ufficio", u"telefono casa",
             u"phone", u"numero di telefono", u"recapito telefonico", u"business phone",
             u"home phone", u"primary phone", u"fisso"});
        add(Target::Cellulare, {u"cellulare", u"cell", u"mobile", u"telefono cellulare",
                                u"mobile phone", u"cellphone", u"tel cellulare", u"smartphone"});
        add(Target::Fax, {u"fax", u"telefax", u"numero fax", u"business fax"});
        add(Target::Email,
            {u"email", u"e mail", u"mail", u"posta elettronica", u"indirizzo email",
             u"indirizzo e mail", u"pec", u"e mail address", u"email address", u"primary email"});
        add(Target::Tipologia, {u"tipologia", u"tipo", u"tipo cliente", u"categoria"});
        add(Target::Gruppo, {u"gruppo", u"group", u"gruppi"});
        add(Target::Zona, {u"zona", u"area", u"zona geografica"});
        add(Target::Contatto, {u"contatto", u"tipo contatto", u"tipo di contatto"});
        add(Target::Note, {u"note", u"annotazioni", u"notes", u"osservazioni", u"commenti",
                           u"commento", u"nota"});
        add(Target::PrimoContatto, {u"primo contatto", u"data primo contatto"});
        add(Target::EsitoPrimo, {u"esito", u"esito primo contatto", u"esito primo"});
        add(Target::ProssimoAppuntamento,
            {u"prossimo appuntamento", u"prossimo", u"appuntamento", u"data appuntamento",
             u"prossimo appunt", u"prossima visita"});
        add(Target::NoteProssimo,
            {u"note prossimo", u"note prossimo appuntamento", u"note appuntamento"});
        add(Target::AcquistiFatti, {u"acquisti", u"acquisti fatti", u"acquistato"});
        add(Target::PossibilitaFuture, {u"possibilita", u"possibilita future"});
        return w;
    }();
    return words;
}

struct TargetInfo
{
    Target target;
    const char16_t *label;
    int field; // the card field it fills, whole or in part
};
// The rows must stay in the order of the Target enum, because info() uses the enum's value as the
// index and checks no bounds. A target added to the enum needs its row at the same position, or
// the labels after it shift.
constexpr TargetInfo targetInfos[] = {
    {Target::None, u"(non importare)", -1},
    {Target::Cliente, u"Cliente (cognome e nome)", card::Cognome_Nome},
    {Target::RagioneSociale, u"Ragione sociale", card::Cognome_Nome},
    {Target::Cognome, u"Cognome", card::Cognome_Nome},
    {Target::Nome, u"Nome", card::Cognome_Nome},
    {Target::Indirizzo, u"Indirizzo", card::Indirizzo},
    {Target::Civico, u"Numero civico", card::Indirizzo},
    {Target::Citta, u"Città", card::Citta},
    {Target::Cap, u"CAP", card::Citta},
    {Target::Provincia, u"Provincia", card::Citta},
    {Target::Telefono, u"Telefono", card::Telefono},
    {Target::Fax, u"Fax", card::Fax},
    {Target::Cellulare, u"Cellulare", card::Cellulare},
    {Target::Email, u"Email", card::Email},
    {Target::Tipologia, u"Tipologia", card::Tipologia},
    {Target::Gruppo, u"Gruppo", card::Gruppo},
    {Target::Zona, u"Zona", card::Zona},
    {Target::Contatto, u"Contatto", card::Contatto},
    {Target::Note, u"Annotazioni", card::Note},
    {Target::PrimoContatto, u"Primo contatto (data)", card::Primo_contatto},
    {Target::EsitoPrimo, u"Esito del primo contatto", card::Esito_primo},
    {Target::ProssimoAppuntamento, u"Prossimo appuntamento (data)", card::Prossimo_appuntamento},
    {Target::NoteProssimo, u"Note del prossimo appuntamento", card::Note_Prossimo},
    {Target::AcquistiFatti, u"Acquisti fatti", card::Acquisti_fatti},
    {Target::PossibilitaFuture, u"Possibilità future", card::Possibilita_future},
};

const TargetInfo &info(Target t)
{
    return targetInfos[int(t)];
}

// Wants a digit after an optional plus, and at least six characters counted from that digit, so a
// five-digit postcode does not pass.
const QRegularExpression &phoneLike()
{
    static const QRegularExpression re(u"^\\+?[0-9][0-9 ./()-]{5,}$"_s);
    return re;
}

// Tells finishDraft where to fold line breaks into blanks; fields outside this set keep theirs.
// The range test relies on the numbers from Telefono to Contatto being contiguous, so a field
// inserted between them becomes single-line too.
bool singleLine(int field)
{
    return field == card::Cognome_Nome || field == card::Indirizzo || field == card::Citta
           || (field >= card::Telefono && field <= card::Contatto);
}

// The title of a field in a refusal.
QString fieldLabel(int field)
{
    switch (field) {
    case card::Cognome_Nome:
        return u"Cliente"_s;
    case card::Citta:
        return u"Città"_s;
    case card::Note:
        return u"Annotazioni"_s;
    case card::Primo_contatto:
        return u"Primo contatto"_s;
    case card::Prossimo_appuntamento:
        return u"Prossimo appuntamento"_s;
    default:
        return archive::cardListTitle(field);
    }
}

// Drops the apostrophe a spreadsheet export put before a formula sign; counts a text that
// begins like a formula (it stays plain text: nothing here computes it).
int unguardFormula(QString &s)
{
    // The apostrophe goes only when a sign follows it: "'=A1" becomes "=A1" and "'+39 081" becomes
    // "+39 081", while a lone apostrophe or one before a letter stays.
    if (s.size() > 1 && s.front() == u'\'' && QStringView(u"=+-@").contains(s[1]))
        s.remove(0, 1);
    // Plus and minus are not counted, since a plus also begins an international phone number.
    return !s.isEmpty() && (s.front() == u'=' || s.front() == u'@') ? 1 : 0;
}

// Compares the first three letters, so "dic", "Dic." and "dicembre" give 12. Zero stands for no
// month found; parseItalianDate lets it through to QDate, which rejects it as invalid.
int monthFromName(const QString &name)
{
    static const char16_t *months[] = {u"gen", u"feb", u"mar", u"apr", u"mag", u"giu",
                                       u"lug", u"ago", u"set", u"ott", u"nov", u"dic"};
    const QString n = normalized(name);
    if (n.size() < 3)
        return 0;
    for (int m = 0; m < 12; ++m)
        if (n.startsWith(QString::fromUtf16(months[m])))
            return m + 1;
    return 0;
}

} // namespace

QList<Target> allTargets()
{
    QList<Target> all;
    for (const TargetInfo &t : targetInfos)
        all << t.target;
    return all;
}

QString targetLabel(Target target)
{
    return QString::fromUtf16(info(target).label);
}

// Tries the whole title first, then the title without its trailing number, then ever shorter
// beginnings. An exact entry such as "note prossimo" therefore wins over the shorter "note".
Target targetForHeader(const QString &title)
{
    QString n = normalized(title);
    if (n.isEmpty())
        return Target::None;
    const QHash<QString, Target> &words = headerWords();
    if (auto it = words.constFind(n); it != words.cend())
        return *it;
    // "Telefono 2", "Email (lavoro)", "Cellulare personale": the first words decide.
    static const QRegularExpression trailingNumber(u"\\s*\\d+$"_s);
    // "telefono 2" becomes "telefono". A title of digits alone becomes empty here and ends as
    // None.
    n.remove(trailingNumber);
    if (auto it = words.constFind(n); it != words.cend())
        return *it;
    QStringList parts = n.split(u' ');
    // Words are dropped from the end, so the longest known beginning wins: "telefono cellulare
    // personale" stops at "telefono cellulare" and gives Cellulare, before "telefono" is tried. A
    // single word needs no round, as it was looked up above.
    while (parts.size() > 1) {
        parts.removeLast();
        if (auto it = words.constFind(parts.join(u' ')); it != words.cend())
            return *it;
    }
    return Target::None;
}

// Compares the whole normalized title, so "Numero" is left out but "Numero civico" is not.
// proposeTargets uses this to tell a column that is None on purpose from one whose title says
// nothing.
bool isLeftOutHeader(const QString &title)
{
    static const QStringList own = {u"numero"_s,           u"id"_s,
                                    u"creata il"_s,        u"modificata il"_s,
                                    u"stampa"_s,           u"id anagrafica"_s,
                                    u"scheda creata il"_s, u"scheda modificata"_s};
    return own.contains(normalized(title));
}

QList<Target> proposeTargets(const QStringList &header, const QList<CsvRecord> &sample)
{
    // Records can be wider than the header, or there may be no header; the widest row sets the
    // number of columns, so that extra cells get a target too.
    qsizetype columns = header.size();
    for (const CsvRecord &r : sample)
        columns = std::max(columns, r.cells.size());
    QList<Target> targets(columns, Target::None);
    QList<bool> decided(columns, false);
    for (qsizetype c = 0; c < header.size(); ++c) {
        targets[c] = targetForHeader(header[c]);
        // A column marked here is closed to guessing. Without the isLeftOutHeader test, a column
        // of card numbers could be taken for postcodes or phones by its values.
        decided[c] = targets[c] != Target::None || isLeftOutHeader(header[c]);
    }
    // These read targets as it stands at the moment of the call, so a guess made for one column
    // influences the columns to its right.
    const auto used = [&](Target t) { return targets.contains(t); };
    const auto nameUsed = [&] {
        return used(Target::Cliente) || used(Target::RagioneSociale) || used(Target::Cognome);
    };
    static const QRegularExpression cap(u"^\\d{5}$"_s);
    static const QRegularExpression province(u"^[A-Za-z]{2}$"_s);
    static const QRegularExpression street(
        u"^(via|viale|v\\.le|piazza|p\\.za|piazzale|corso|c\\.so|largo|vicolo|strada|"
        u"contrada|localit|borgo|lungomare)\\b"_s,
        QRegularExpression::CaseInsensitiveOption);
    for (qsizetype c = 0; c < columns; ++c) {
        if (decided[c])
            continue;
        int filled = 0, mails = 0, phones = 0, mobiles = 0, caps = 0, provinces = 0, dates = 0,
            streets = 0, texts = 0;
        for (const CsvRecord &r : sample) {
            const QString v = r.cells.value(c).trimmed();
            if (v.isEmpty())
                continue;
            ++filled;
            // A value counts in one class, that of the first test it passes, so the order of the
            // tests matters.
            if (v.contains(u'@'))
                ++mails;
            else if (cap.match(v).hasMatch())
                ++caps;
            else if (phoneLike().match(v).hasMatch()) {
                ++phones;
                QString digits = v;
                digits.remove(QRegularExpression(u"[^0-9]"_s));
                if (digits.startsWith(u"393"_s) || digits.startsWith(u'3'))
                    ++mobiles;
            } else if (province.match(v).hasMatch())
                ++provinces;
            else if (parseItalianDate(v).isValid())
                ++dates;
            else if (street.match(v).hasMatch())
                ++streets;
            else
                ++texts;
        }
        if (filled == 0)
            continue;
        // A strict majority of the non-blank values: with four filled cells, three must agree and
        // two are not enough.
        const auto most = [filled](int n) { return n * 2 > filled; };
        Target t = Target::None;
        // Plain text says little by itself, so its meaning depends on what is already assigned.
        // Without a header, columns of names, streets and towns come out as Cliente, Indirizzo and
        // Citta: the first text column takes the free name, and the later one becomes the town
        // because an address is known and a town is not.
        if (most(mails))
            t = Target::Email;
        else if (most(caps))
            t = Target::Cap;
        else if (most(phones))
            t = most(mobiles) ? Target::Cellulare : Target::Telefono;
        else if (most(provinces))
            t = Target::Provincia;
        else if (most(streets))
            t = Target::Indirizzo;
        else if (most(texts) && !nameUsed())
            t = Target::Cliente;
        else if (most(texts) && used(Target::Indirizzo) && !used(Target::Citta))
            t = Target::Citta;
        // Guessed phone columns may repeat, because draftFromRecord joins their values in one
        // field. A second guess of another target is discarded and the column stays None.
        if (t != Target::None && (t == Target::Telefono || t == Target::Cellulare || !used(t)))
            targets[c] = t;
    }
    return targets;
}

// Values holding blanks alone count as empty, while a category name is enough to make the draft
// non-empty. The refusal is not looked at, so a refused draft can still be empty.
bool CardDraft::isEmpty() const
{
    return categories.isEmpty() && std::all_of(values.begin(), values.end(), [](const QVariant &v) {
               return v.isNull() || v.toString().trimmed().isEmpty();
           });
}

// Missing parts leave no stray blanks: "80134", "Napoli" and "na" give "80134 Napoli (NA)", and a
// province alone gives "(NA)".
QString joinCitta(const QString &cap, const QString &town, const QString &province)
{
    QString out = cap.trimmed();
    const QString t = town.trimmed();
    if (!t.isEmpty())
        out += (out.isEmpty() ? QString() : u" "_s) + t;
    QString p = province.trimmed();
    // Brackets the file already has are taken off first, or "(NA)" would come out as "((NA))".
    // Two-letter codes are put in capitals; a longer province name keeps its case.
    if (p.startsWith(u'(') && p.endsWith(u')'))
        p = p.mid(1, p.size() - 2).trimmed();
    if (!p.isEmpty()) {
        if (p.size() == 2)
            p = p.toUpper();
        out += (out.isEmpty() ? QString() : u" "_s) + u'(' + p + u')';
    }
    return out;
}

// The three patterns are tried in turn and fill the same day, month, year and time variables,
// which are then checked once at the end. The patterns test just the shape, so "31/02/2026"
// matches and is turned down by QDate.
QDateTime parseItalianDate(const QString &input)
{
    const QString text = input.trimmed();
    if (text.isEmpty())
        return {};
    static const QRegularExpression numeric(
        u"^(\\d{1,2})[/.-](\\d{1,2})[/.-](\\d{2}|\\d{4})(?:[ T,]+(\\d{1,2})[:.](\\d{2})(?:[:.](\\d{2}))?)?$"_s);
    // A fraction of a second and a zone suffix are accepted but not captured: the clock time is
    // kept as written, without conversion.
    static const QRegularExpression iso(
        u"^(\\d{4})-(\\d{1,2})-(\\d{1,2})(?:[ T](\\d{1,2}):(\\d{2})(?::(\\d{2}))?(?:\\.\\d+)?(?:Z|[+-]\\d{2}:?\\d{2})?)?$"_s);
    // An optional leading word lets a weekday through, as in "venerdì 25 dicembre 2026"; its
    // spelling is not checked.
    static const QRegularExpression words(
        u"^(?:[A-Za-zàìèéòù]+\\.?,?\\s+)?(\\d{1,2})\\s+([A-Za-zàìèéòù]+)\\.?\\s+(\\d{2}|\\d{4})(?:[ ,]+(\\d{1,2})[:.](\\d{2}))?$"_s,
        QRegularExpression::CaseInsensitiveOption);
    // Parts missing from the text stay zero, since toInt() of an empty capture gives 0. A date
    // without a time therefore means midnight.
    int d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
    bool yearShort = false;
    if (const auto r = numeric.match(text); r.hasMatch()) {
        d = r.captured(1).toInt();
        m = r.captured(2).toInt();
        y = r.captured(3).toInt();
        yearShort = r.captured(3).size() == 2;
        hh = r.captured(4).toInt();
        mm = r.captured(5).toInt();
        ss = r.captured(6).toInt();
    } else if (const auto i = iso.match(text); i.hasMatch()) {
        y = i.captured(1).toInt();
        m = i.captured(2).toInt();
        d = i.captured(3).toInt();
        hh = i.captured(4).toInt();
        mm = i.captured(5).toInt();
        ss = i.captured(6).toInt();
    } else if (const auto w = words.match(text); w.hasMatch()) {
        d = w.captured(1).toInt();
        m = monthFromName(w.captured(2));
        y = w.captured(3).toInt();
        yearShort = w.captured(3).size() == 2;
        hh = w.captured(4).toInt();
        mm = w.captured(5).toInt();
    } else {
        return {};
    }
    if (yearShort) {
        // Two digits: the nearest century that keeps the year within twenty years from now.
        const int now = QDate::currentDate().year();
        // If the current year is 2026, the limit is 2046: "46" gives 2046 and "47" gives 1947. The
        // result for the same text can thus change as the years pass.
        y += 2000;
        if (y > now + 20)
            y -= 100;
    }
    const QDate date(y, m, d);
    const QTime time(hh, mm, ss);
    // An unknown month name arrives here as month 0 and fails the date check. The lower bound
    // turns down years such as "0026" written with four digits.
    if (!date.isValid() || !time.isValid() || y < 1800 || y > 9999)
        return {};
    return QDateTime(date, time);
}

// Expects values that are null, QDateTime or convertible to text, and leaves texts cleaned or
// null. Texts that are too long are not cut: the draft is refused and the value stays whole.
void finishDraft(CardDraft &draft)
{
    const db::FieldDefs fields = archive::cardFields();
    for (int f = card::Cognome_Nome; f < card::StoredFieldCount; ++f) {
        QVariant &v = draft.values[size_t(f)];
        if (v.isNull())
            continue;
        // Dates are already parsed; turning them into text here would lose their type.
        if (v.metaType().id() == QMetaType::QDateTime)
            continue;
        QString s = v.toString();
        // The pair must be replaced before the single carriage return, otherwise a Windows line
        // break would become two line breaks.
        s.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
        // Control characters other than line breaks and tabs have no place in a card.
        s.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\n' && c != u'\t'; });
        if (singleLine(f))
            s = s.simplified();
        else
            s = s.trimmed();
        // Has to follow the trimming, because it looks at the first character only and a leading
        // blank would hide the apostrophe.
        draft.formulaTexts += unguardFormula(s);
        if (s.isEmpty()) {
            // Emptied texts become null, which is what the missing-name test below relies on.
            v = QVariant();
            continue;
        }
        v = s;
        const int size = fields[f].size;
        // The length is measured on the cleaned text, so surrounding blanks do not count against
        // it. A size of zero or less sets no limit.
        if (fields[f].kind == db::FieldKind::Text && size > 0 && s.size() > size
            && draft.refusal.isEmpty())
            draft.refusal = u"«%1» è lungo %2 caratteri, al massimo %3"_s.arg(fieldLabel(f))
                                .arg(s.size())
                                .arg(size);
    }
    // Runs after the loop, when a blank name has become null. A wholly empty draft gets no
    // refusal, so that an empty row can be told from a card that lacks its name.
    if (draft.refusal.isEmpty() && draft.values[card::Cognome_Nome].isNull() && !draft.isEmpty())
        draft.refusal = u"manca il nome del cliente"_s;
}

CardDraft draftFromRecord(const CsvRecord &record, const QList<Target> &targets)
{
    CardDraft draft;
    draft.line = record.line;
    // The values of each target, in the order of the columns.
    QHash<int, QStringList> parts;
    // Stops at the shorter of the two lists: missing cells leave their fields empty, and cells
    // beyond the last target are ignored.
    for (qsizetype c = 0; c < targets.size() && c < record.cells.size(); ++c) {
        QString v = record.cells[c].trimmed();
        if (targets[c] == Target::None || v.isEmpty())
            continue;
        // Done per cell, before joining: finishDraft sees just the start of the joined text and
        // would miss an apostrophe in a second cell.
        draft.formulaTexts += unguardFormula(v);
        parts[int(targets[c])] << v;
    }
    const auto part = [&](Target t, const QString &sep = u" "_s) {
        return parts.value(int(t)).join(sep);
    };
    // The filter drops an empty surname or first name, so the join adds no blank for it.
    const QString person = QStringList{part(Target::Cognome), part(Target::Nome)}
                               .filter(QRegularExpression(u"\\S"_s))
                               .join(u' ');
    QString name = part(Target::Cliente);
    QStringList notes;
    // The name comes from Cliente if filled, else from the firm, else from the person. When the
    // firm supplies it, the person is kept as the first line of the notes.
    if (name.isEmpty()) {
        const QString firm = part(Target::RagioneSociale);
        name = firm.isEmpty() ? person : firm;
        if (!firm.isEmpty() && !person.isEmpty())
            notes << u"Referente: "_s + person;
    }
    // Targets without a value give an empty string here and below; finishDraft turns those into
    // nulls.
    draft.values[card::Cognome_Nome] = name;
    QString street = part(Target::Indirizzo);
    // "Via Roma" and "12" give "Via Roma, 12"; a number without a street stands without the comma.
    if (const QString number = part(Target::Civico); !number.isEmpty())
        street += (street.isEmpty() ? QString() : u", "_s) + number;
    draft.values[card::Indirizzo] = street;
    draft.values[card::Citta] =
        joinCitta(part(Target::Cap), part(Target::Citta), part(Target::Provincia));
    const struct
    {
        Target target;
        int field;
    } plain[] = {{Target::Telefono, card::Telefono},   {Target::Fax, card::Fax},
                 {Target::Cellulare, card::Cellulare}, {Target::Email, card::Email},
                 {Target::Tipologia, card::Tipologia}, {Target::Gruppo, card::Gruppo},
                 {Target::Zona, card::Zona},           {Target::Contatto, card::Contatto}};
    // Several columns may feed one of these fields: two phone columns holding "081 111111" and
    // "081 222222" give "081 111111 / 081 222222".
    for (const auto &p : plain)
        draft.values[size_t(p.field)] = part(p.target, u" / "_s);
    notes << parts.value(int(Target::Note));
    draft.values[card::Note] = notes.join(u'\n');
    const struct
    {
        Target target;
        int field;
    } memos[] = {{Target::EsitoPrimo, card::Esito_primo},
                 {Target::NoteProssimo, card::Note_Prossimo},
                 {Target::AcquistiFatti, card::Acquisti_fatti},
                 {Target::PossibilitaFuture, card::Possibilita_future}};
    for (const auto &m : memos)
        draft.values[size_t(m.field)] = part(m.target, u"\n"_s);
    for (const auto &[t, field] :
         {std::pair{Target::PrimoContatto, int(card::Primo_contatto)},
          std::pair{Target::ProssimoAppuntamento, int(card::Prossimo_appuntamento)}}) {
        const QStringList given = parts.value(int(t));
        if (given.isEmpty())
            continue;
        // Dates cannot be joined, so the first filled cell counts. An unreadable one leaves the
        // field unset and refuses the card, unless it is refused already.
        const QDateTime when = parseItalianDate(given.front());
        if (when.isValid())
            draft.values[size_t(field)] = when;
        else if (draft.refusal.isEmpty())
            draft.refusal =
                u"«%1» non è una data: «%2»"_s.arg(fieldLabel(field), given.front().left(40));
    }
    // The cells were counted one by one.
    const int formulas = draft.formulaTexts;
    // finishDraft adds to the count again: a card whose single formula text is "=A1" would come
    // out with 2 instead of 1, so the earlier figure is put back.
    finishDraft(draft);
    draft.formulaTexts = formulas;
    return draft;
}

} // namespace cardsin
