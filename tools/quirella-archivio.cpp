// Command-line upkeep of an archive: create one (empty or with sample data), check what it
// holds, run the card list's search over it, bring an old Access card file over, bring cards in
// from a CSV or vCard file, and write the next appointments as a calendar file.
#include "archive/archive.h"
#include "archive/copies.h"
#include "archive/restore.h"
#include "archive/sampledata.h"
#include "archive/serverfile.h"
#include "archive/serverschema.h"
#include "archive/servertransfer.h"
#include "cards/cardsearch.h"
#include "cardsin/appointments.h"
#include "cardsin/cardfile.h"
#include "cardsin/cardimport.h"
#include "import/conversion.h"
#include "import/jetheader.h"
#include "import/jetsource.h"
#include "import/startupimport.h"
#include "platform/core/error.h"
#include "platform/db/archiveidentity.h"
#include "platform/db/cipherprobe.h"
#include "platform/db/dateformat.h"
#include "platform/db/table.h"
#include "platform/db/upkeep.h"
#include "platform/report/pagebuilder.h"
#include "printing/cardexport.h"
#include "printing/layoutpdf.h"
#include "printing/printflag.h"
#include "printing/tabledatasource.h"
#include "tools/shipped.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QSaveFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextStream>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string_view>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Results go to standard output; prompts, progress and complaints to standard error, so the output
// can be piped on. QTextStream buffers, so text that must be seen before a prompt needs a flush.
QTextStream out(stdout);
QTextStream err(stderr);

// The return value is the exit code: 2 when shown because of a wrong command line, 0 when asked
// for. The launcher's archiveToolImports() depends on that 0 and on the word "importa " in this
// text.
int usage(QTextStream &to = err)
{
    to << "Uso:\n"
          "  quirella-archivio nuovo CARTELLA [--esempio] [--password]\n"
          "  quirella-archivio controlla CARTELLA [--password]\n"
          "  quirella-archivio cerca CARTELLA TESTO [--password]\n"
          "  quirella-archivio esporta CARTELLA FILE [--formato csv|vcard|ods] [--password]\n"
          "  quirella-archivio importa FILE.mdb CARTELLA [--accetta-danni]\n"
          "                    [postgresql://[RUOLO@]SERVER[:PORTA]/DATABASE]\n"
          "  quirella-archivio importa-schede CARTELLA FILE.csv|FILE.vcf\n"
          "        [--doppioni salta|aggiungi|completa] [--senza-categorie] [--password]\n"
          "  quirella-archivio appuntamenti CARTELLA FILE.ics [--password]\n"
          "  quirella-archivio stampa CARTELLA TRACCIATO FILE.pdf [--password]\n"
          "  quirella-archivio copie CARTELLA [--password]\n"
          "  quirella-archivio ripristina CARTELLA COPIA [--password]\n"
          "  quirella-archivio recupera CARTELLA [--password]\n"
          "  quirella-archivio compatta CARTELLA [--password]\n"
          "  quirella-archivio server-prepara postgresql://[RUOLO@]SERVER[:PORTA]/DATABASE\n"
          "  quirella-archivio trasferisci CARTELLA postgresql://[RUOLO@]SERVER[:PORTA]/DATABASE\n"
          "                    [--password]\n"
          "  quirella-archivio scarica CARTELLA FILE [--password]\n"
          "  quirella-archivio --help | --version\n"
          "La password si legge dal terminale, o dallo standard input se non è un terminale;\n"
          "mai dalla riga di comando. Per trasferisci e scarica prima quella del ruolo sul\n"
          "server, poi quella dell'archivio.\n";
    to.flush();
    return &to == &err ? 2 : 0;
}

// At a terminal, prompts and reads without echo; otherwise takes the next line of standard input
// with no prompt. Commands that need two passwords therefore expect them on successive lines, in
// the order of their calls. End of input gives an empty password.
QString readPassword(const char *prompt)
{
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s", prompt);
        // The terminal's settings are kept so that they can be put back after the line is read;
        // only the echo bit differs in the copy.
        termios old{};
        ::tcgetattr(STDIN_FILENO, &old);
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        std::getline(std::cin, line);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        // The user's Enter was not echoed, so the line is ended here.
        std::fprintf(stderr, "\n");
    } else {
        std::getline(std::cin, line);
    }
    return QString::fromStdString(line);
}

QString readLine(const char *prompt)
{
    // Written to standard error, so that a question does not end up in redirected output.
    std::fprintf(stderr, "%s", prompt);
    std::string line;
    std::getline(std::cin, line);
    return QString::fromStdString(line);
}

QString archivePath(const QString &folder)
{
    return QDir(folder).filePath(archive::files::Archive.toString());
}

// Opens the archive; asks for the password when it has one and --password was not given.
void connect(archive::Archive &a, const QString &folder, bool askFirst)
{
    db::Database &d = a.database();
    d.setDatabase(archivePath(folder));
    // With --password the question comes before the first attempt, and a wrong answer is final.
    // Without it the archive is first tried with no password.
    if (askFirst)
        d.setDatabasePassword(readPassword("Password: "));
    try {
        d.connectArchive();
    } catch (const core::Error &e) {
        // Only a wrong password on the unasked first attempt leads to a question. Other errors,
        // and a wrong password that was typed, go up to main().
        if (e.code() != core::ErrorCode::WrongPassword || askFirst)
            throw;
        // One more attempt and no loop: if this password is wrong too, the error leaves the
        // function.
        d.setDatabasePassword(readPassword("Password: "));
        d.connectArchive();
    }
}

// The folders that making `folder` creates, innermost first; removed again (when still empty)
// unless dismiss() is called, so that a refused command leaves no folder behind.
class MadeFolders
{
public:
    // Must be made before the folders are, since it records what is missing at that moment. With
    // /dati present, "/dati/a/b" gives /dati/a/b and then /dati/a. The second test stops the climb
    // at the root, which is its own parent.
    explicit MadeFolders(const QString &folder)
    {
        for (QString path = QDir::cleanPath(QDir(folder).absolutePath());
             !QFileInfo::exists(path) && path != QFileInfo(path).path();
             path = QFileInfo(path).path())
            m_made << path;
    }
    ~MadeFolders()
    {
        // Innermost first, because rmdir() refuses a folder that still holds something. After one
        // refusal the folders above it are not empty either, so the loop ends.
        for (const QString &path : std::as_const(m_made))
            if (!QDir().rmdir(path))
                break;
    }
    // A copy would remove the folders a second time, or after the original had been dismissed.
    MadeFolders(const MadeFolders &) = delete;
    MadeFolders &operator=(const MadeFolders &) = delete;
    void dismiss() { m_made.clear(); }

private:
    QStringList m_made;
};

// The refusals come before the archive is made: each throws, and MadeFolders takes away the
// folders created so far. After made.dismiss() the archive stays, whatever happens to the shipped
// files or the first backup.
int nuovo(const QString &folder, bool sample, bool password)
{
    QDir dir(folder);
    MadeFolders made(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        throw core::Error(core::ErrorCode::Io, u"Impossibile creare la cartella %1"_s.arg(folder));
    if (!QFileInfo(folder).isWritable())
        throw core::Error(core::ErrorCode::Io, u"La cartella %1 non è scrivibile"_s.arg(folder));
    QString key;
    if (password) {
        key = readPassword("Nuova password: ");
        // The repetition guards against a typing slip that cannot be seen; input from a pipe
        // carries the password once.
        if (::isatty(STDIN_FILENO) && readPassword("Ripetere la password: ") != key)
            throw core::Error(core::ErrorCode::InvalidValue, u"Le due password non sono uguali"_s);
    }
    const QString path = archivePath(folder);
    // Tested after the password is asked, but before anything is written to the folder.
    if (QFileInfo::exists(path))
        throw core::Error(core::ErrorCode::Io, u"La cartella contiene già un archivio: %1"_s.arg(
                                                   QDir::toNativeSeparators(path)));
    // A folder on the office's server keeps its card file there: a local one beside it would
    // never be opened.
    if (QFileInfo::exists(archive::serverfile::path(folder)))
        throw core::Error(core::ErrorCode::Io,
                          u"La cartella è collegata all'archivio sul server (%1): non vi si crea "
                          u"un archivio locale"_s.arg(archive::serverfile::FileName.toString()));
    // A backup without its archive may be the only copy of a card file left: a new archive
    // never takes its place.
    const QString backup = QDir(folder).filePath(archive::files::Backup.toString());
    if (QFileInfo::exists(backup))
        throw core::Error(core::ErrorCode::Io,
                          u"La cartella contiene una copia di sicurezza senza il suo archivio: %1. "
                          u"Per riaprirla, rinominarla schedario.mdb; per un archivio nuovo, "
                          u"scegliere un'altra cartella"_s.arg(QDir::toNativeSeparators(backup)));
    if (!sample) {
        archive::createArchive(path, key);
    } else {
        // Filled under a name of its own and renamed when whole: a full disk leaves no empty
        // archive that the next try would refuse to replace.
        const QString temp = dir.filePath(u"schedario_nuovo.tmp"_s);
        // Runs on success too, where it finds nothing to do because the file has been renamed. On
        // a failure it clears the half-filled archive and its journal, which lets MadeFolders
        // remove the folder.
        const auto removeTemp = qScopeGuard([&temp] {
            QFile::remove(temp + u"-journal"_s);
            QFile::remove(temp);
        });
        // Leftovers of an attempt that was killed before its guard could run.
        QFile::remove(temp + u"-journal"_s);
        QFile::remove(temp);
        archive::createArchive(temp, key);
        archive::SampleOptions options;
        archive::fillSample(temp, key, options);
        // QFile::rename() does not replace an existing file, so an archive that appeared in the
        // meantime is kept and the command fails.
        if (!QFile::rename(temp, path))
            throw core::Error(core::ErrorCode::Io,
                              u"Impossibile dare all'archivio il nome %1"_s.arg(path));
    }
    made.dismiss();
    if (sample) {
        dir.mkpath(archive::files::Layouts.toString());
        dir.mkpath(archive::files::Templates.toString());
        // The shipped layouts, templates and manual, so that printing and documents work at
        // once; the folder's own files stay as they are.
        const QString data = shipped::dataDir();
        // Missing or uncopied models are told but do not change the exit code: the archive itself
        // is complete without them.
        if (data.isEmpty())
            err << "Modelli di stampa e di documento non trovati: la cartella resta senza.\n";
        else if (const auto copied = shipped::copyInto(data, folder); !copied.failed.isEmpty())
            err << "Non copiati: " << copied.failed.join(u", "_s) << '\n';
    }
    out << "Archivio creato: " << QDir::toNativeSeparators(path) << '\n';
    // The first backup at once: a new archive, above all a protected one, never stands alone
    // until the program's first start; damage to its first bytes leaves only a copy to go to.
    const QString copy = db::Upkeep::copyToTemporary(path, dir.absolutePath());
    // An empty name means that the copy failed. If either step fails the exit code is 1, yet the
    // new archive stays where it is.
    if (copy.isEmpty() || !db::Upkeep::replaceWith(copy, backup)) {
        err << "Copia di sicurezza non scritta: " << QDir::toNativeSeparators(backup) << '\n';
        return 1;
    }
    // Comes last because it takes both files, the archive and the backup just put in place.
    db::archiveIdentity::record(path, backup);
    return 0;
}

// Opens the archive and all its tables, then lists how many cards there are and the values of each
// category; an archive that cannot be opened ends in an error from connect() or openTables().
int controlla(const QString &folder, bool password)
{
    archive::Archive a;
    connect(a, folder, password);
    a.openTables();
    out << "Archivio: " << archivePath(folder) << '\n';
    out << "Schede: " << a.cards().recordCount() << '\n';
    for (archive::Category c : archive::allCategories()) {
        db::Table &t = a.category(c);
        // Gathered first so that the values of one category print on a single line, after their
        // count.
        QStringList values;
        for (int i = 0; i < t.recordCount(); ++i)
            values << t.textAt(i, archive::categoryField::Valore);
        out << archive::categoryInfo(c).table << " (" << t.recordCount()
            << "): " << values.join(u", ") << '\n';
    }
    return 0;
}

// Sets up the card table as a list with a filter: the callbacks are in place before the archive is
// opened, and the text is set once the tables are open. The rows that pass are printed as number
// and name with a tab between.
int cerca(const QString &folder, const QString &text, bool password)
{
    archive::Archive a;
    cards::CardSearch search;
    printing::PrintFlagRule printFlag;
    printFlag.setSelection(printing::PrintSelection{});
    db::Table &t = a.cards();
    // Fills in the calculated print flag of each record. The time is passed as a function, so the
    // rule can fetch it when it needs it.
    t.calcFields = [&](db::Record &r) {
        r.setCalculated(archive::card::Stampa,
                        printFlag(r, [] { return QDateTime::currentDateTime(); }));
    };
    // The same search in two forms, one for a single record and one that marks many rows in one
    // call. They must agree, or a row's fate would depend on which way it was read.
    t.filterRecord = [&](const db::Record &r) { return search.accept(r); };
    t.filterRead = [&](const db::Table &, quint8 *marks, size_t rows) {
        search.acceptRead(t, marks, rows);
    };
    t.setFiltered(true);
    connect(a, folder, password);
    a.openTables();
    search.setText(text);
    t.first();
    for (int i = 0; i < t.recordCount(); ++i)
        out << t.textAt(i, archive::card::ID_Anagrafica) << '\t'
            << t.textAt(i, archive::card::Cognome_Nome) << '\n';
    return 0;
}

// Every card, in the list's default order, as CSV, vCard or an OpenDocument spreadsheet.
int esporta(const QString &folder, const QString &file, const QString &formatName, bool password)
{
    // The file's name proposes the format and --formato overrides it: "schede.txt" with "--formato
    // csv" is written as CSV. An unknown word ends in the usage text before the archive is opened.
    printing::ExportFormat format = printing::formatForFile(file);
    if (formatName == u"csv")
        format = printing::ExportFormat::Csv;
    else if (formatName == u"ods")
        format = printing::ExportFormat::Ods;
    else if (formatName == u"vcard")
        format = printing::ExportFormat::VCard;
    else if (!formatName.isEmpty())
        return usage();
    archive::Archive a;
    connect(a, folder, password);
    a.openTables();
    // The cards go to a temporary file that takes the target's name on commit. If the export
    // throws, an earlier file of that name is still there unchanged.
    QSaveFile target(file);
    if (!target.open(QIODevice::WriteOnly))
        throw core::Error(core::ErrorCode::Io,
                          u"Impossibile creare il file %1: %2"_s.arg(file, target.errorString()));
    printing::TableDataSource source(a.cards());
    const printing::ExportOutcome outcome = printing::exportCards(source, target, format, false);
    if (!target.commit())
        throw core::Error(core::ErrorCode::Io, printing::writeFailureText(target, file));
    out << "Schede esportate: " << outcome.cards << '\n';
    return 0;
}

// The conversion of an Access card file into FOLDER/schedario.mdb, its password asked when it
// has one, progress and damaged cards told on the terminal.
jetimport::ConversionRequest accessRequest(const QString &file, const QString &folder,
                                           bool acceptDamage)
{
    // Comes first so that an unsuitable file is refused before a password is asked.
    jetimport::requireConvertible(file);
    const jetimport::JetHeader header = jetimport::readJetHeader(file);
    jetimport::ConversionRequest request;
    request.source = file;
    request.folder = folder;
    if (header.hasPassword) {
        request.password = readPassword("Password dell'archivio di Access: ");
        // Checked here, ahead of the conversion, so that a typing error costs nothing and leaves
        // nothing on disk.
        if (!jetimport::jetPasswordMatches(file, request.password))
            throw core::Error(core::ErrorCode::WrongPassword,
                              u"Password errata: nessun file è stato scritto"_s);
    }
    // Progress rewrites one line with a carriage return, which suits a terminal alone. When the
    // output is captured, as by the launcher, it is left out and the report stays readable.
    const bool tty = ::isatty(STDERR_FILENO);
    request.progress = [tty](qint64 read, qint64 total) {
        if (tty)
            err << "\rSchede lette: " << read << " di " << total << Qt::flush;
        return true;
    };
    // Stands in for a dialog's yes or no: the answer is the --accetta-danni flag, fixed when the
    // command starts.
    request.acceptDamage = [acceptDamage, tty](const QString &question) {
        if (tty)
            err << '\n';
        if (acceptDamage) {
            // The closing question is cut from the text because nobody is asked; what was decided
            // is written in its place.
            err << question.trimmed().remove(u" Convertire lo stesso le altre schede?"_s)
                << " Si converte lo stesso (--accetta-danni).\n";
        } else {
            err << "Per convertire lo stesso le altre schede, ripetere il comando con "
                   "--accetta-danni.\n";
        }
        err.flush();
        return acceptDamage;
    };
    return request;
}

// Converts an Access card file into FOLDER/schedario.mdb. Exit code 0 only when every row of
// the five tables came over; on any failure nothing is written.
int importa(const QString &file, const QString &folder, bool acceptDamage)
{
    // Built before the folder is made, so a wrong Access password or an unsuitable file leaves no
    // trace.
    jetimport::ConversionRequest request = accessRequest(file, folder, acceptDamage);
    MadeFolders made(folder);
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw core::Error(core::ErrorCode::Io, u"Impossibile creare la cartella %1"_s.arg(folder));
    const bool tty = ::isatty(STDERR_FILENO);
    jetimport::ConversionResult result;
    try {
        // Caught only to end the progress line before the error text is printed. The exception
        // goes on, and MadeFolders removes the new folders as it passes.
        result = jetimport::convert(request);
    } catch (...) {
        if (tty)
            err << '\n';
        throw;
    }
    made.dismiss();
    if (tty)
        err << '\n';
    out << "Archivio creato: " << QDir::toNativeSeparators(archivePath(folder)) << '\n';
    for (const auto &[table, rows] : std::as_const(result.rowsPerTable))
        out << table << ": " << rows << '\n';
    if (!result.keptAs.isEmpty())
        out << "Archivio di Access conservato come: " << result.keptAs << '\n';
    if (!result.backupKeptAs.isEmpty())
        out << "Copia di sicurezza di Access conservata come: " << result.backupKeptAs << '\n';
    if (result.renumbered > 0)
        out << "Schede con un nuovo numero interno: " << result.renumbered << '\n';
    if (result.unreadableNotes > 0)
        out << "Schede con le note illeggibili, arrivate vuote: " << result.unreadableNotes << '\n';
    if (!result.leftOut.isEmpty())
        out << "Non trasferiti (il programma non li usa): " << result.leftOut.join(u", ") << '\n';
    // The same words as the program's final message, last: the first-start window shows them.
    out << jetimport::summaryText(result).trimmed() << '\n';
    // The conversion is complete at this point; what follows concerns only the unprotected files
    // named in keptInClear.
    if (!result.keptInClear.isEmpty()) {
        out << "Schede in chiaro, leggibili senza password (ora solo dal proprietario): "
            << result.keptInClear.join(u", ") << '\n';
        // The question goes to standard error, so the list of files must leave the buffer first or
        // it could appear after the question.
        out.flush();
        // Removed only on an explicit answer at a terminal; otherwise they stay.
        bool remove = false;
        // Without a terminal nobody can answer, so the files stay. At one, Enter alone or any
        // answer other than s, si or sì keeps them as well.
        if (::isatty(STDIN_FILENO)) {
            const QString answer =
                readLine("Eliminarli? Il nuovo archivio protetto contiene già tutte le schede "
                         "[s/N] ")
                    .trimmed()
                    .toLower();
            remove = answer == u"s" || answer == u"si" || answer == u"sì";
        }
        if (remove) {
            // A file that cannot be removed makes the command end with an error, although the new
            // archive is already in place.
            const QStringList failed = jetimport::removeKeptInClear(folder, result);
            if (!failed.isEmpty())
                throw core::Error(core::ErrorCode::Io,
                                  u"Impossibile eliminare %1"_s.arg(failed.join(u", ")));
            out << "Eliminati: " << result.keptInClear.join(u", ") << '\n';
        }
    }
    return 0;
}

// Cards from a CSV or vCard file, columns matched from the header's words; duplicates skipped
// unless --doppioni says otherwise; new category values added unless --senza-categorie.
int importaSchede(const QString &folder, const QString &file, const QString &duplicates,
                  bool addCategories, bool password)
{
    // Starts from skipping duplicates, which "salta" names explicitly; a word that is not among
    // the three ends in the usage text before a file is opened.
    cardsin::DuplicateChoice choice = cardsin::DuplicateChoice::Skip;
    if (duplicates == u"aggiungi")
        choice = cardsin::DuplicateChoice::Add;
    else if (duplicates == u"completa")
        choice = cardsin::DuplicateChoice::Fill;
    else if (!duplicates.isEmpty() && duplicates != u"salta")
        return usage();
    const cardsin::CardFile source = cardsin::CardFile::open(file);
    QList<cardsin::Target> targets;
    // A vCard names its own fields, so there are no columns to match and the target list stays
    // empty.
    if (!source.isVCard()) {
        targets = source.proposedTargets();
        const QStringList header = source.header();
        QStringList matched;
        // A column without a header text is called by its place counted from one: index 2 becomes
        // "colonna 3".
        for (qsizetype c = 0; c < targets.size(); ++c)
            matched << u"%1 -> %2"_s.arg(header.value(c, u"colonna %1"_s.arg(c + 1)),
                                         cardsin::targetLabel(targets[c]));
        // Shows what was guessed about the file, on standard error so that the import's report
        // stays by itself on the output.
        err << "Codifica: " << cardsin::encodingName(source.encoding()) << "; separatore: "
            << (source.settings().separator == u'\t' ? u"tabulazione"_s
                                                     : QString(source.settings().separator))
            << "; prima riga: " << (source.settings().header ? "titoli" : "dati") << '\n'
            << "Colonne: " << matched.join(u"; "_s) << '\n';
    }
    // The file is read completely before the archive is opened, so a bad file is refused before a
    // password is asked.
    const QList<cardsin::CardDraft> drafts = source.drafts(targets);
    archive::Archive a;
    connect(a, folder, password);
    cardsin::CardImport import(a.database());
    // The work has two steps: plan() sets out what would happen, the options are applied to that
    // plan, and write() then carries it out. Changes to the plan after write() would have no
    // effect.
    cardsin::ImportPlan plan = import.plan(drafts);
    plan.chooseForAll(choice);
    // Emptying the list is how --senza-categorie works: with no new values in the plan, none are
    // handed to write().
    if (!addCategories)
        plan.newCategoryValues = {};
    const bool tty = ::isatty(STDERR_FILENO);
    const cardsin::ImportOutcome outcome =
        import.write(plan, QDate::currentDate(), [tty](int done, int total) {
            if (tty)
                err << "\rSchede scritte: " << done << " di " << total << Qt::flush;
            return true;
        });
    if (tty)
        err << '\n';
    for (const QString &line : cardsin::outcomeLines(outcome))
        out << line << '\n';
    // Refusals come from the plan, found before writing; the skipped ones below come from the
    // outcome of the writing itself.
    for (const cardsin::Refusal &r : std::as_const(plan.refused))
        out << "Rifiutata la riga " << r.line << ": " << r.reason << '\n';
    for (const QString &why : std::as_const(outcome.skippedWhy))
        out << "Saltata la " << why << '\n';
    if (plan.formulaTexts > 0)
        out << "Testi che cominciano come una formula (= o @), presi come testo: "
            << plan.formulaTexts << '\n';
    return 0;
}

// The cards' next appointments as an iCalendar file.
int appuntamenti(const QString &folder, const QString &file, bool password)
{
    // The appointments are gathered from the open card table, and the file is written only once
    // that has succeeded. The count printed is that of the list, which may be zero.
    archive::Archive a;
    connect(a, folder, password);
    a.openTables();
    const QList<cardsin::Appointment> list = cardsin::appointmentsOf(a.cards());
    cardsin::writeCalendar(file, cardsin::calendarText(list));
    out << "Appuntamenti: " << list.size() << '\n';
    return 0;
}

// A signal handler may portably write little more than this type. Zero means that no signal came;
// otherwise it holds the signal's number, which becomes part of the exit code.
volatile std::sig_atomic_t stopSignal = 0;

// Only notes the signal. The real stop happens in the progress callback of stampa(), where
// exceptions and clean-up are possible.
void onStopSignal(int signal)
{
    stopSignal = signal;
}

// With QUIRELLA_TEMPI_STAMPA set, the print's moments on standard error as
// "quirella-stampa PHASE MILLISECONDS" from the program's start: what bench_bigprint reads.
const auto programStart = std::chrono::steady_clock::now();

void printMark(const char *phase)
{
    // Static, so the environment is read at the first call and not again for each mark.
    static const bool on = !qEnvironmentVariableIsEmpty("QUIRELLA_TEMPI_STAMPA");
    if (!on)
        return;
    // Counted from programStart, which is set before main() runs, so the time to set up the
    // application is included.
    const std::chrono::duration<double, std::milli> since =
        std::chrono::steady_clock::now() - programStart;
    std::fprintf(stderr, "quirella-stampa %s %.0f\n", phase, since.count());
    std::fflush(stderr);
}

// A layout of FOLDER/stampe over every card, written as a PDF. Ctrl+C, a terminate or a
// hang-up stops it at the next page: the half-written file goes, an older one stays as it was.
int stampa(const QString &folder, const QString &layout, const QString &file, bool password)
{
    printMark("avvio");
    struct sigaction action
    {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // The three share one handler, so a closed terminal ends a print in the same way as Ctrl+C.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // Declared before the archive: marks the moment its tables are freed and it is closed.
    const auto closed = qScopeGuard([] { printMark("chiuso"); });
    archive::Archive a;
    connect(a, folder, password);
    printMark("archivio");
    a.openTables();
    printMark("tabelle");
    const bool tty = ::isatty(STDERR_FILENO);
    printing::LayoutPdfOutcome outcome;
    try {
        // True until the first call with a known total. Calls (0, 0), (1, 0), (2, 0), (1, 40), (2,
        // 40) mark "tracciato" at the first and "paginazione" at the fourth, and nothing after
        // that. The spaces behind the page count wipe what a longer earlier line left on the
        // terminal.
        bool counting = true;
        outcome = printing::printLayoutToPdf(a, QDir(folder).absolutePath() + u'/', layout, file,
                                             [tty, &counting](int done, int total) {
                                                 if (counting && total == 0 && done == 0)
                                                     printMark("tracciato");
                                                 if (counting && total > 0) {
                                                     counting = false;
                                                     printMark("paginazione");
                                                 }
                                                 // The pages are counted first (the layout may
                                                 // print their number), then written.
                                                 if (tty && total > 0)
                                                     err << "\rPagine scritte: " << done << " di "
                                                         << total << "      " << Qt::flush;
                                                 else if (tty)
                                                     err << "\rPagine preparate: " << done
                                                         << Qt::flush;
                                                 // The way out of a long print: true once a signal
                                                 // has been noted, which ends the printing with the
                                                 // BuildStopped caught below.
                                                 return stopSignal != 0;
                                             });
    } catch (const report::BuildStopped &) {
        if (tty)
            err << '\n';
        err << "Stampa interrotta: il file " << QDir::toNativeSeparators(file)
            << " non è stato scritto.\n";
        // The shell's convention for a command ended by a signal: SIGINT, number 2, gives 130 and
        // SIGTERM, number 15, gives 143.
        return 128 + int(stopSignal);
    }
    printMark("pdf");
    if (tty)
        err << '\n';
    // Warnings do not make the print fail: the PDF is written and the exit code stays 0.
    for (const QString &w : outcome.warnings)
        err << w << '\n';
    out << "Pagine: " << outcome.pages << '\n';
    return 0;
}

// The password of a folder's files: asked when --password says so, or when the file is
// encrypted.
QString passwordFor(const QString &file, bool ask)
{
    // With --password the file is not inspected at all. An encrypted file leads to the question
    // even without the option, and otherwise the password is empty.
    if (ask || db::inspectFile(file) == db::FileShape::Encrypted)
        return readPassword("Password: ");
    return {};
}

QString folderPath(const QString &folder)
{
    // The slash at the end is part of the result, since callers append file names directly: "dati"
    // seen from /home/u gives "/home/u/dati/".
    return QDir(folder).absolutePath() + u'/';
}

QString sizeText(qint64 bytes)
{
    // Uses Italian and decimal units whatever the system's language: 1500000 bytes read "1,5 MB".
    return QLocale(QLocale::Italian).formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// The backup and the dated copies, with their day, cards and size.
int copie(const QString &folder, bool password)
{
    const QString work = folderPath(folder);
    // One file decides whether a password is asked for the whole list. When the archive is gone
    // the backup is looked at instead, so the copies can still be listed.
    const QString probe = QFileInfo::exists(archivePath(folder))
                              ? archivePath(folder)
                              : work + archive::files::Backup.toString();
    const QList<archive::CopyEntry> entries =
        archive::listCopies(work, passwordFor(probe, password));
    // A negative number of cards means that it is not known, and prints as a question mark.
    for (const archive::CopyEntry &e : entries)
        out << e.fileName << '\t' << e.date.toString(u"dd/MM/yyyy"_s) << '\t'
            << (e.cards >= 0 ? QString::number(e.cards) : u"?"_s) << '\t' << sizeText(e.size)
            << '\n';
    if (entries.isEmpty())
        out << "Nessuna copia nella cartella.\n";
    return 0;
}

// Marks of the restore's moments on standard error, for the test that kills it.
db::Phase phaseMarks()
{
    // Without the variable an empty function is returned, which stands for no marks.
    if (qEnvironmentVariableIsEmpty("QUIRELLA_TEMPI_AVVIO"))
        return {};
    return [](const char *phase) {
        std::fprintf(stderr, "quirella-ripristino %s\n", phase);
        std::fflush(stderr);
    };
}

int ripristina(const QString &folder, const QString &name, bool password)
{
    const QString work = folderPath(folder);
    // Looked up with no password first, just to learn that the copy exists and where it is. An
    // unknown name is thus refused before a password is asked.
    std::optional<archive::CopyEntry> copy = archive::findCopy(work, name, {});
    if (!copy)
        throw core::Error(
            core::ErrorCode::NotFound,
            u"Copia non trovata: %1 (vedere quirella-archivio copie %2)"_s.arg(name, folder));
    const QString key = passwordFor(copy->path, password);
    // Looked up again with the key: this second entry is the one restored and reported.
    copy = archive::findCopy(work, name, key);
    const QString kept = archive::restoreCopy(work, *copy, key, QDate::currentDate(), phaseMarks());
    out << "Archivio ripristinato da " << copy->fileName << " (" << copy->cards << " schede).\n"
        << "L'archivio di prima è conservato come " << archive::copies::Folder << kept << '\n';
    return 0;
}

int recupera(const QString &folder, bool password)
{
    const QString work = folderPath(folder);
    const QString key = passwordFor(archivePath(folder), password);
    try {
        // Tries the ordinary repair first. If it succeeds there is nothing to salvage; only an
        // error saying that the file is damaged leads on to the salvage below.
        db::Database::repair(archivePath(folder), key);
        out << "L'archivio non è danneggiato: non c'è niente da recuperare.\n";
        return 0;
    } catch (const core::Error &e) {
        // A wrong password or an unreadable disk is no reason to rebuild the archive, so other
        // errors go up to main().
        if (e.code() != core::ErrorCode::Damaged)
            throw;
    }
    const archive::SalvageResult result =
        archive::salvage(work, key, QDate::currentDate(), phaseMarks());
    out << archive::salvageReport(result).trimmed() << '\n';
    return 0;
}

// Compacts the archive on demand, as a start does when it is due: checked first, then rewritten
// through a verified copy that takes its place; the backup stays as it is.
int compatta(const QString &folder, bool password)
{
    const QString path = archivePath(folder);
    const QString key = passwordFor(path, password);
    // Taken now because the compacted file takes the place of this one under the same name.
    const qint64 before = QFileInfo(path).size();
    db::Database::compact(path, key);
    // The archive is now another file, so its identity is recorded again together with the
    // backup's path.
    db::archiveIdentity::record(path, folderPath(folder) + archive::files::Backup.toString());
    out << "Archivio compattato: " << sizeText(before) << " prima, "
        << sizeText(QFileInfo(path).size()) << " ora.\n";
    return 0;
}

// The script the server's administrator runs with psql to make the office's card file.
int serverPrepara(const QString &address)
{
    // Works from the address alone: no password is asked and the script goes to standard output,
    // ready to be piped or saved.
    const db::PgParams p =
        archive::serverfile::parseAddress(address, archive::server::DefaultRole.toString());
    out << archive::server::prepareScript(p);
    return 0;
}

QString rolePassword(const QString &role)
{
    // The converted prompt is a temporary that lives until the call returns, so the pointer holds
    // for as long as readPassword() uses it.
    return readPassword(
        u"Password del ruolo %1 sul server: "_s.arg(role).toLocal8Bit().constData());
}

void printCounts(const archive::server::RowCounts &counts)
{
    for (const auto &[table, rows] : counts)
        out << table << ": " << rows << '\n';
}

// The local archive stays in the folder under a name of its own, never deleted.
QString keepAside(const QString &folder)
{
    const QDir dir(folder);
    for (int n = 1;; ++n) {
        // The first free name wins: schedario_locale.mdb, then schedario_locale_2.mdb,
        // schedario_locale_3.mdb and so on.
        const QString name =
            n == 1 ? u"schedario_locale.mdb"_s : u"schedario_locale_%1.mdb"_s.arg(n);
        if (QFileInfo::exists(dir.filePath(name)))
            continue;
        // rename() never replaces a file that appeared meanwhile.
        if (QFile::rename(archivePath(folder), dir.filePath(name)))
            return name;
        // If the name is taken now, somebody else got it between the test and the rename, and the
        // next number is tried. If it is still free, the rename failed for another reason and
        // trying again would never end.
        if (!QFileInfo::exists(dir.filePath(name)))
            throw core::Error(
                core::ErrorCode::Io,
                u"   Lo schedario è sul server, ma l'archivio locale %1 non si è potuto "
                u"rinominare: rinominarlo o spostarlo a mano prima di avviare il "
                u"programma.   "_s.arg(archivePath(folder)));
    }
}

// Converts an Access card file straight into the server's prepared card file, and FOLDER gets
// the connection file. The converted archive passes through a private folder inside FOLDER,
// removed with what it holds.
int importaSulServer(const QString &file, const QString &folder, const QString &address,
                     bool acceptDamage)
{
    db::PgParams p =
        archive::serverfile::parseAddress(address, archive::server::DefaultRole.toString());
    // Checked before the passwords: the connection file must not be written over, nor come to
    // stand beside a local archive.
    if (archive::serverfile::exists(folder) || QFileInfo::exists(archivePath(folder)))
        throw core::Error(
            core::ErrorCode::InvalidState,
            u"   La cartella %1 ha già uno schedario: nulla è stato scritto.   "_s.arg(folder));
    // The server role's password is read before the Access one that accessRequest() may ask for;
    // piped input must keep this order.
    const QString role = rolePassword(p.user);
    jetimport::ConversionRequest request = accessRequest(file, folder, acceptDamage);
    // Before the conversion: a wrong password or a server away is said at once.
    db::PgConnection server(p, role);
    MadeFolders made(folder);
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw core::Error(core::ErrorCode::Io, u"Impossibile creare la cartella %1"_s.arg(folder));
    // Declared after MadeFolders, hence destroyed before it: the temporary folder has to be gone
    // before the new folder can be removed as empty.
    QTemporaryDir work(QDir(folder).filePath(u".quirella-importa-XXXXXX"_s));
    if (!work.isValid())
        throw core::Error(core::ErrorCode::Io,
                          u"Impossibile scrivere nella cartella %1"_s.arg(folder));
    // Redirects the conversion from FOLDER to the temporary folder, so no local archive appears
    // beside the connection file.
    request.folder = work.path();
    const bool tty = ::isatty(STDERR_FILENO);
    jetimport::ConversionResult result;
    try {
        result = jetimport::convert(request);
    } catch (...) {
        if (tty)
            err << '\n';
        throw;
    }
    if (tty)
        err << '\n';
    // The converted archive is opened with the Access file's password, which is empty when that
    // file had none.
    const archive::server::RowCounts counts =
        archive::server::upload(archivePath(work.path()), request.password, server);
    p.sslmode = db::effectiveSslMode(p);
    // Written only after the upload has succeeded, since this file is what ties the folder to the
    // server. An error before this point leaves the folder unconnected.
    archive::serverfile::write(folder, p);
    made.dismiss();
    out << "Schedario creato sul server " << p.host << ", database " << p.dbname << ".\n";
    printCounts(counts);
    if (result.renumbered > 0)
        out << "Schede con un nuovo numero interno: " << result.renumbered << '\n';
    if (!result.leftOut.isEmpty())
        out << "Non trasferiti (il programma non li usa): " << result.leftOut.join(u", ") << '\n';
    return 0;
}

// Moves FOLDER's archive to the server's prepared card file; the folder then works on it.
int trasferisci(const QString &folder, const QString &address, bool askArchivePassword)
{
    db::PgParams p =
        archive::serverfile::parseAddress(address, archive::server::DefaultRole.toString());
    const QString local = archivePath(folder);
    // Both checks on the folder come before a password is asked or the server is reached.
    if (archive::serverfile::exists(folder))
        throw core::Error(core::ErrorCode::InvalidState,
                          u"   La cartella %1 lavora già su un server (%2).   "_s.arg(
                              folder, archive::serverfile::FileName.toString()));
    if (!QFileInfo(local).isFile())
        throw core::Error(
            core::ErrorCode::NotFound,
            u"   Nella cartella %1 non c'è un archivio da trasferire.   "_s.arg(folder));
    const QString role = rolePassword(p.user);
    QString key;
    if (askArchivePassword) {
        key = readPassword("Password dell'archivio: ");
    } else {
        try {
            // Tries the archive with an empty password to learn whether one is needed. Only a
            // wrong password leads to the question; a damaged or unreadable file ends the command.
            db::Database::probe(local, {});
        } catch (const core::Error &e) {
            if (e.code() != core::ErrorCode::WrongPassword)
                throw;
            key = readPassword("Password dell'archivio: ");
        }
    }
    // Both passwords are known before the connection is opened, so it does not wait on the user's
    // typing.
    db::PgConnection server(p, role);
    const archive::server::RowCounts counts = archive::server::upload(local, key, server);
    p.sslmode = db::effectiveSslMode(p);
    // The order protects the cards: the upload first, then the connection file, and the local
    // archive renamed last. An error during the upload leaves the folder working on its local
    // archive as before.
    archive::serverfile::write(folder, p);
    out << "Schedario trasferito sul server " << p.host << ", database " << p.dbname << ".\n";
    printCounts(counts);
    // The rename happens inside this statement. If it fails the transfer still stands, and the
    // error asks the user to move the local archive by hand.
    out << "Archivio locale conservato come: " << keepAside(folder) << '\n';
    return 0;
}

// The server's card file of FOLDER into a new local archive FILE.
int scarica(const QString &folder, const QString &file, bool protect)
{
    const db::PgParams p = archive::serverfile::read(folder);
    // Refused before the password question and the connection, so a name already in use is
    // reported at once.
    if (QFileInfo::exists(file))
        throw core::Error(core::ErrorCode::Io,
                          u"   Il file %1 esiste già: non viene sovrascritto.   "_s.arg(file));
    const QString role = rolePassword(p.user);
    QString key;
    if (protect) {
        key = readPassword("Password del nuovo archivio: ");
        if (::isatty(STDIN_FILENO) && readPassword("Ripetere la password: ") != key)
            throw core::Error(core::ErrorCode::InvalidValue, u"Le due password non sono uguali"_s);
        // Without --password the key stays empty and the new archive gets none. An empty answer
        // would end the same way, against what the option asked for.
        if (key.isEmpty())
            throw core::Error(core::ErrorCode::InvalidValue, u"La password non può essere vuota"_s);
    }
    db::PgConnection server(p, role);
    const archive::server::RowCounts counts = archive::server::download(server, file, key);
    out << "Archivio scritto: " << QDir::toNativeSeparators(file) << '\n';
    printCounts(counts);
    return 0;
}

} // namespace

// Options are taken out of the list wherever they stand, and what remains is matched by command
// name and exact number of arguments. An option that the command does not use is dropped without a
// message.
int main(int argc, char **argv)
{
    // Laying out a report needs fonts, hence a GUI application, on no screen.
    const bool prints = argc > 1 && std::string_view(argv[1]) == "stampa";
    // Has to be set before the application object is made, which is when Qt reads it. A platform
    // chosen by the user is respected.
    if (prints && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Held by the base type so that the rest of main() is the same for both; the other commands do
    // without the cost of a GUI application.
    std::unique_ptr<QCoreApplication> application =
        prints ? std::make_unique<QGuiApplication>(argc, argv)
               : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    std::setlocale(LC_TIME, "");
    db::DateFormat::initFromSystem();
    QStringList args = app.arguments().mid(1);
    // Looked for anywhere in the line and before the rest, so a request for help wins over a
    // command.
    if (args.contains(u"--help"_s) || args.contains(u"-h"_s))
        return usage(out);
    if (args.contains(u"--version"_s) || args.contains(u"-v"_s)) {
        out << "quirella-archivio " << QUIRELLA_VERSION << '\n';
        return 0;
    }
    // removeAll() returns how many it took, so repeating an option does no harm: "nuovo --esempio
    // CARTELLA" leaves just "nuovo" and "CARTELLA".
    const bool password = args.removeAll(u"--password"_s) > 0;
    const bool sample = args.removeAll(u"--esempio"_s) > 0;
    const bool acceptDamage = args.removeAll(u"--accetta-danni"_s) > 0;
    const bool noCategories = args.removeAll(u"--senza-categorie"_s) > 0;
    QString duplicates;
    if (const qsizetype at = args.indexOf(u"--doppioni"_s); at >= 0) {
        if (at + 1 >= args.size())
            return usage();
        // The value goes before the option, so that the index still points at the option. With the
        // option at 3 and its value at 4, removing 3 first would shift the value.
        duplicates = args.takeAt(at + 1);
        args.removeAt(at);
    }
    QString formatName;
    if (const qsizetype at = args.indexOf(u"--formato"_s); at >= 0) {
        // An option at the end of the line has no value to take and leads to the usage text.
        if (at + 1 >= args.size())
            return usage();
        formatName = args.takeAt(at + 1);
        args.removeAt(at);
    }
    // No command works without at least one argument, and args[0] below needs a list that is not
    // empty.
    if (args.size() < 2)
        return usage();
    try {
        const QString command = args[0];
        if (command == u"nuovo" && args.size() == 2)
            return nuovo(args[1], sample, password);
        if (command == u"controlla" && args.size() == 2)
            return controlla(args[1], password);
        if (command == u"cerca" && args.size() == 3)
            return cerca(args[1], args[2], password);
        if (command == u"esporta" && args.size() == 3)
            return esporta(args[1], args[2], formatName, password);
        if (command == u"importa" && args.size() == 3)
            return importa(args[1], args[2], acceptDamage);
        // The same word with an address as its fourth part sends the cards to the server instead
        // of a local archive.
        if (command == u"importa" && args.size() == 4)
            return importaSulServer(args[1], args[2], args[3], acceptDamage);
        if (command == u"importa-schede" && args.size() == 3)
            return importaSchede(args[1], args[2], duplicates, !noCategories, password);
        if (command == u"appuntamenti" && args.size() == 3)
            return appuntamenti(args[1], args[2], password);
        if (command == u"stampa" && args.size() == 4)
            return stampa(args[1], args[2], args[3], password);
        if (command == u"copie" && args.size() == 2)
            return copie(args[1], password);
        if (command == u"ripristina" && args.size() == 3)
            return ripristina(args[1], args[2], password);
        if (command == u"recupera" && args.size() == 2)
            return recupera(args[1], password);
        if (command == u"compatta" && args.size() == 2)
            return compatta(args[1], password);
        if (command == u"server-prepara" && args.size() == 2)
            return serverPrepara(args[1]);
        if (command == u"trasferisci" && args.size() == 3)
            return trasferisci(args[1], args[2], password);
        if (command == u"scarica" && args.size() == 3)
            return scarica(args[1], args[2], password);
        // Reached by an unknown command and by a known one with the wrong number of arguments.
        return usage();
    } catch (const core::Error &e) {
        // Some texts are padded with spaces for a message box; on the terminal they are trimmed.
        err << e.text().trimmed() << '\n';
        return 1;
    } catch (const cardsin::CardImport::Stopped &) {
        return 1;
    } catch (const jetimport::Stopped &) {
        return 1;
    } catch (const std::bad_alloc &) {
        // Memory running out, for instance over a very large file, ends with a message and exit
        // code 1 instead of an abort.
        err << "Memoria insufficiente\n";
        return 1;
    }
}
