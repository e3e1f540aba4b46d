// Command-line upkeep of an archive: create one (empty or with sample data), check what it
// holds, and run the card list's search over it.
#include "archive/archive.h"
#include "archive/sampledata.h"
#include "cards/cardsearch.h"
#include "platform/db/dateformat.h"
#include "platform/db/errors.h"
#include "printing/cardexport.h"
#include "printing/printflag.h"
#include "printing/tabledatasource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QTextStream out(stdout);
QTextStream err(stderr);

int usage()
{
    err << "Uso:\n"
           "  quirella-archivio nuovo CARTELLA [--esempio] [--password]\n"
           "  quirella-archivio controlla CARTELLA [--password]\n"
           "  quirella-archivio cerca CARTELLA TESTO [--password]\n"
           "  quirella-archivio esporta CARTELLA FILE [--formato csv|vcard] [--password]\n"
           "La password si legge dal terminale, o dallo standard input se non è un terminale;\n"
           "mai dalla riga di comando.\n";
    err.flush();
    return 2;
}

QString readPassword(const char *prompt)
{
    std::string line;
    if (::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "%s", prompt);
        termios old {};
        ::tcgetattr(STDIN_FILENO, &old);
        termios silent = old;
        silent.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
        std::getline(std::cin, line);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
        std::fprintf(stderr, "\n");
    } else {
        std::getline(std::cin, line);
    }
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
    if (askFirst)
        d.setDatabasePassword(readPassword("Password: "));
    try {
        d.connectArchive();
    } catch (const db::Error &e) {
        if (e.code() != db::ErrorCode::WrongPassword || askFirst)
            throw;
        d.setDatabasePassword(readPassword("Password: "));
        d.connectArchive();
    }
}

int nuovo(const QString &folder, bool sample, bool password)
{
    QDir dir(folder);
    if (!dir.exists() && !QDir().mkpath(folder))
        throw db::Error(db::ErrorCode::Io, u"Impossibile creare la cartella %1"_s.arg(folder));
    if (!QFileInfo(folder).isWritable())
        throw db::Error(db::ErrorCode::Io, u"La cartella %1 non è scrivibile"_s.arg(folder));
    QString key;
    if (password) {
        key = readPassword("Nuova password: ");
        if (::isatty(STDIN_FILENO) && readPassword("Ripetere la password: ") != key)
            throw db::Error(db::ErrorCode::InvalidValue, u"Le due password non sono uguali"_s);
    }
    const QString path = archivePath(folder);
    archive::createArchive(path, key);
    if (sample) {
        archive::SampleOptions options;
        archive::fillSample(path, key, options);
        dir.mkpath(archive::files::Layouts.toString());
        dir.mkpath(archive::files::Templates.toString());
    }
    out << "Archivio creato: " << QDir::toNativeSeparators(path) << '\n';
    return 0;
}

int controlla(const QString &folder, bool password)
{
    archive::Archive a;
    connect(a, folder, password);
    a.openTables();
    out << "Archivio: " << archivePath(folder) << '\n';
    out << "Schede: " << a.cards().recordCount() << '\n';
    for (archive::Category c : archive::allCategories()) {
        db::Table &t = a.category(c);
        QStringList values;
        for (int i = 0; i < t.recordCount(); ++i)
            values << t.textAt(i, archive::categoryField::Valore);
        out << archive::categoryInfo(c).table << " (" << t.recordCount() << "): "
            << values.join(u", ") << '\n';
    }
    return 0;
}

int cerca(const QString &folder, const QString &text, bool password)
{
    archive::Archive a;
    cards::CardSearch search;
    printing::PrintFlagRule printFlag;
    printFlag.setSelection(printing::PrintSelection{});
    db::Table &t = a.cards();
    t.calcFields = [&](db::Record &r) {
        r.setCalculated(archive::card::Stampa,
                        printFlag(r, [] { return QDateTime::currentDateTime(); }));
    };
    t.filterRecord = [&](const db::Record &r) { return search.accept(r); };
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

// Every card, in the list's default order, as CSV or vCard.
int esporta(const QString &folder, const QString &file, const QString &formatName,
            bool password)
{
    printing::ExportFormat format = printing::formatForFile(file);
    if (formatName == u"csv")
        format = printing::ExportFormat::Csv;
    else if (formatName == u"vcard")
        format = printing::ExportFormat::VCard;
    else if (!formatName.isEmpty())
        return usage();
    archive::Archive a;
    connect(a, folder, password);
    a.openTables();
    QSaveFile target(file);
    if (!target.open(QIODevice::WriteOnly))
        throw db::Error(db::ErrorCode::Io,
                        u"Impossibile creare il file %1: %2"_s.arg(file, target.errorString()));
    printing::TableDataSource source(a.cards());
    const printing::ExportOutcome outcome = printing::exportCards(source, target, format, false);
    if (!target.commit())
        throw db::Error(db::ErrorCode::Io,
                        u"Impossibile scrivere il file %1: %2"_s.arg(file, target.errorString()));
    out << "Schede esportate: " << outcome.cards << '\n';
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_TIME, "");
    db::DateFormat::initFromSystem();
    QStringList args = app.arguments().mid(1);
    const bool password = args.removeAll(u"--password"_s) > 0;
    const bool sample = args.removeAll(u"--esempio"_s) > 0;
    QString formatName;
    if (const qsizetype at = args.indexOf(u"--formato"_s); at >= 0) {
        if (at + 1 >= args.size())
            return usage();
        formatName = args.takeAt(at + 1);
        args.removeAt(at);
    }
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
        return usage();
    } catch (const db::Error &e) {
        err << e.text().trimmed() << '\n';
        return 1;
    }
}
