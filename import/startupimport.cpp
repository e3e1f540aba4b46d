#include "import/startupimport.h"

#include "archive/schema.h"
#include "import/jetheader.h"
#include "import/jetsource.h"
#include "platform/core/error.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace jetimport {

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
    if (!result.leftOut.isEmpty())
        text += u" Non sono stati trasferiti, perché il programma non li usa: %1."_s.arg(
            result.leftOut.join(u", "));
    return text + u"   "_s;
}

bool runStartupImport(const QString &workFolder, QString &currentPassword,
                      const StartupImportCallbacks &callbacks)
{
    const QString path = QDir(workFolder).filePath(archive::files::Archive.toString());
    const JetHeader header = readJetHeader(path);
    if (header.format != JetFormat::Jet3 && header.format != JetFormat::Jet4)
        return true;
    const QString kept = keptNameFor(workFolder, path);
    if (callbacks.askYesNo(
            u"   Il file schedario.mdb è un archivio di Microsoft Access. Convertirlo nel nuovo "
            u"formato? L'archivio originale sarà conservato senza modifiche con il nome %1.   "_s
                .arg(kept))
        != 6)
        return false;

    QString password;
    if (header.hasPassword) {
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
    struct Done
    {
        const std::function<void()> &done;
        ~Done()
        {
            if (done)
                done();
        }
    };
    ConversionResult result;
    try {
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
    currentPassword = password;
    return true;
}

} // namespace jetimport
