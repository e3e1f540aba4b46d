/*
 * Offers at start to turn an Access archive in the working folder into the program's own format,
 * and tells the user how it went. runStartupImport() reads the file's header, asks for consent
 * and, if needed, the password, and only then calls convert(), whose Stopped and core::Error
 * become a warning and a false return. After a success it shows summaryText() and, if copies in
 * the clear remain, puts keepInClearQuestion() and passes a No to removeKeptInClear(). These three
 * work from the ConversionResult alone, apart from the folder the removal needs.
 */
#include "import/startupimport.h"

#include "archive/schema.h"
#include "import/jetheader.h"
#include "import/jetsource.h"
#include "platform/core/error.h"

#include <QDir>
#include <QFile>

using namespace Qt::StringLiterals;

namespace jetimport {

// Starts from the counts and adds a sentence for each thing that applies. Each sentence is filled
// in before it is joined, so a "%1" in a file name is not taken for a place marker by a later one.
QString summaryText(const ConversionResult &result)
{
    QString text = u"   Conversione completata: sono state trasferite %1 schede e %2 righe delle "
                   u"tabelle di categoria."_s.arg(result.cards)
                       .arg(result.categoryRows);
    if (!result.keptAs.isEmpty())
        text +=
            u" L'archivio di Access originale è conservato senza modifiche con il nome %1."_s.arg(
                result.keptAs);
    if (!result.backupKeptAs.isEmpty())
        text +=
            u" La sua copia di sicurezza è conservata con il nome %1."_s.arg(result.backupKeptAs);
    if (result.renumbered > 0)
        text += u" %1 schede hanno ricevuto un nuovo numero interno, perché il loro mancava o era "
                u"ripetuto."_s.arg(result.renumbered);
    // The form for one card has its number written out, so only the plural goes through arg().
    if (result.unreadableNotes > 0)
        text += result.unreadableNotes == 1
                    ? u" Le note di 1 scheda non erano leggibili e sono arrivate vuote."_s
                    : u" Le note di %1 schede non erano leggibili e sono arrivate vuote."_s.arg(
                        result.unreadableNotes);
    if (!result.leftOut.isEmpty())
        text += u" Non sono stati trasferiti, perché il programma non li usa: %1."_s.arg(
            result.leftOut.join(u", "));
    // One arg() serves both forms; two names a.mdb and b.mdb read "a.mdb e b.mdb".
    if (!result.keptInClear.isEmpty())
        text += (result.keptInClear.size() == 1
                     ? u" Attenzione: %1 contiene tutte le schede in chiaro, leggibili senza "
                       u"password; ora può aprirlo solo il proprietario del file."_s
                     : u" Attenzione: %1 contengono tutte le schede in chiaro, leggibili senza "
                       u"password; ora può aprirli solo il proprietario dei file."_s)
                    .arg(result.keptInClear.join(u" e "_s));
    return text + u"   "_s;
}

QString keepInClearQuestion(const ConversionResult &result)
{
    if (result.keptInClear.isEmpty())
        return {};
    return (result.keptInClear.size() == 1
                ? u"   Conservare %1, che contiene le schede in chiaro? Rispondendo No il file "
                  u"sarà eliminato; il nuovo archivio protetto da password contiene già "
                  u"tutte le schede.   "_s
                : u"   Conservare %1, che contengono le schede in chiaro? Rispondendo No i file "
                  u"saranno eliminati; il nuovo archivio protetto da password contiene già "
                  u"tutte le schede.   "_s)
        .arg(result.keptInClear.join(u" e "_s));
}

// Goes on after a failure, so one locked file does not keep the others in the folder. A file
// already gone counts as failed too, since QFile::remove() returns false for it.
QStringList removeKeptInClear(const QString &folder, const ConversionResult &result)
{
    QStringList failed;
    for (const QString &name : result.keptInClear)
        if (!QFile::remove(QDir(folder).filePath(name)))
            failed << name;
    return failed;
}

// currentPassword is written only after a finished conversion: every false return, and the true
// one for a folder without a Jet file, leave it as it was.
bool runStartupImport(const QString &workFolder, QString &currentPassword,
                      const StartupImportCallbacks &callbacks)
{
    const QString path = QDir(workFolder).filePath(archive::files::Archive.toString());
    const JetHeader header = readJetHeader(path);
    if (header.format == JetFormat::Other) {
        // A later Access's file under the archive's name: saying so beats "damaged archive".
        try {
            requireConvertible(path);
        } catch (const core::Error &e) {
            callbacks.showWarning(e.text());
        }
        return false;
    }
    if (header.format != JetFormat::Jet3 && header.format != JetFormat::Jet4)
        return true;
    // Worked out ahead so that the question can show it. It is not part of the request; the final
    // message takes the name from result.keptAs.
    const QString kept = keptNameFor(workFolder, path);
    if (callbacks.askYesNo(
            u"   Il file schedario.mdb è un archivio di Microsoft Access. Convertirlo nel nuovo "
            u"formato? L'archivio originale sarà conservato senza modifiche con il nome %1.   "_s
                .arg(kept))
        != 6)
        return false;

    QString password;
    if (header.hasPassword) {
        // There is no limit on attempts: the loop ends with a matching password or a closed
        // dialog. Checking here means convert() is not started with a password that does not
        // match.
        for (;;) {
            const std::optional<QString> entry = callbacks.askPassword();
            if (!entry)
                return false;
            if (jetPasswordMatches(path, *entry)) {
                password = *entry;
                break;
            }
            callbacks.showWarning(u"   Password errata: non è la password dell'archivio di "
                                  u"Access. Nessun file è stato modificato.   "_s);
        }
    }

    ConversionRequest request;
    request.source = path;
    request.folder = workFolder;
    request.password = password;
    request.readerPath = callbacks.readerPath;
    request.progress = callbacks.progress;
    // Holding callbacks by reference is enough, as the request does not outlive this call. Only 6
    // accepts the damage; a box closed without an answer refuses it.
    request.acceptDamage = [&callbacks](const QString &question) {
        return callbacks.askYesNo(question) == 6;
    };
    struct Done
    {
        const std::function<void()> &done;
        ~Done()
        {
            // Calling an empty std::function throws, and a throw out of a destructor would end the
            // program.
            if (done)
                done();
        }
    };
    ConversionResult result;
    try {
        // It has to live inside the try block: unwinding destroys it before a catch body runs, so
        // progressDone is called before a warning appears. Declared outside, it would be called
        // after the message.
        Done done{callbacks.progressDone};
        result = convert(request);
    } catch (const Stopped &) {
        callbacks.showWarning(u"   Conversione interrotta: la cartella è rimasta com'era.   "_s);
        return false;
    } catch (const core::Error &e) {
        callbacks.showWarning(e.text());
        return false;
    }
    (callbacks.showInformation ? callbacks.showInformation
                               : callbacks.showWarning)(summaryText(result));
    // Only an explicit No removes them: a box closed any other way keeps them.
    if (!result.keptInClear.isEmpty() && callbacks.askYesNo(keepInClearQuestion(result)) == 7) {
        // A failed removal is only reported: the conversion stands and the function still returns
        // true.
        const QStringList failed = removeKeptInClear(workFolder, result);
        if (!failed.isEmpty())
            callbacks.showWarning(
                u"   Impossibile eliminare %1: il file è rimasto nella cartella.   "_s.arg(
                    failed.join(u", "_s)));
    }
    // Empty when the Access file had no password.
    currentPassword = password;
    return true;
}

} // namespace jetimport
