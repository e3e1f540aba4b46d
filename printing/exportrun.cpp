/*
 * Turns the cards whose Stampa flag is set into a file on disk, or into lists of field texts for a
 * document. run() leads the sequence: count the selected cards, get a path and format, ask before
 * replacing, then call exportTo(), which streams exportCards() into a QSaveFile so that the target
 * changes only on commit. Counting and collecting walk the shared table between a saved and a
 * restored bookmark. Errors are thrown as core::Error, and run() lets them pass to its caller.
 */
#include "printing/exportrun.h"

#include "archive/schema.h"
#include "platform/core/error.h"
#include "platform/db/table.h"
#include "printing/tabledatasource.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace printing {

namespace {

const QString &csvFilter()
{
    static const QString filter = u"Foglio di calcolo CSV (*.csv)"_s;
    return filter;
}

const QString &vcardFilter()
{
    static const QString filter = u"Rubrica vCard (*.vcf)"_s;
    return filter;
}

const QString &odsFilter()
{
    static const QString filter = u"Foglio di calcolo OpenDocument (*.ods)"_s;
    return filter;
}

ExportRun::Choice chooseWithDialog(QWidget *parent, const QString &startPath)
{
    QString filter = csvFilter();
    // The program asks its own question before replacing a file.
    QString path =
        QFileDialog::getSaveFileName(parent, u"Esporta le schede"_s, startPath,
                                     csvFilter() + u";;"_s + vcardFilter() + u";;"_s + odsFilter(),
                                     &filter, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty())
        return {};
    // A filter that is neither vCard nor OpenDocument counts as CSV, so the format is set whatever
    // the dialog returns.
    ExportFormat format = filter == vcardFilter() ? ExportFormat::VCard
                          : filter == odsFilter() ? ExportFormat::Ods
                                                  : ExportFormat::Csv;
    // With the vCard filter, "rubrica" becomes "rubrica.vcf", while "rubrica.ods" switches the
    // format to that of its suffix. A suffix not listed here, such as ".txt", stays in the name
    // and the filter decides. The path can change after the dialog has closed, so run() tests the
    // final one for an existing file.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty())
        path += format == ExportFormat::VCard ? u".vcf"_s
                : format == ExportFormat::Ods ? u".ods"_s
                                              : u".csv"_s;
    else if (suffix == u"csv" || suffix == u"vcf" || suffix == u"vcard" || suffix == u"ods")
        // The name the user typed says the format, whichever filter was shown.
        format = formatForFile(path);
    return {path, format};
}

} // namespace

QString emptySelectionMessage()
{
    return u"   Nessuna scheda corrisponde alla selezione.   "_s;
}

QList<QList<std::pair<QString, QString>>> selectedCardTexts(db::Table &cards)
{
    TableDataSource source(cards);
    source.saveBookmark();
    source.first();
    const db::FieldDefs &fields = cards.fields();
    QList<QList<std::pair<QString, QString>>> out;
    // Rows are read by index, not through the cursor, so the result follows the table's present
    // row order.
    for (int row = 0; row < cards.recordCount(); ++row) {
        if (!cards.valueAt(row, archive::card::Stampa).toBool())
            continue;
        QList<std::pair<QString, QString>> texts;
        texts.reserve(archive::card::StoredFieldCount);
        // The same index serves the definition and the cell, which relies on the stored fields
        // standing first in the table's field list.
        for (int f = 0; f < archive::card::StoredFieldCount; ++f)
            texts.append({fields[f].name, cards.textAt(row, f)});
        out.append(std::move(texts));
    }
    source.restoreBookmark();
    return out;
}

ExportRun::ExportRun(db::Table &cards, QWidget *parent, ShowWarning showWarning, AskYesNo askYesNo)
    : m_cards(cards), m_parent(parent), m_showWarning(std::move(showWarning)),
      m_askYesNo(std::move(askYesNo)),
      m_startFolder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
{}

int ExportRun::selectedCount()
{
    TableDataSource source(m_cards);
    source.saveBookmark();
    source.first();
    // The source looks values up by name, so the name is taken from the field definition at the
    // Stampa index.
    const QString &flag = m_cards.fields()[archive::card::Stampa].name;
    int n = 0;
    for (; !source.eof(); source.next())
        n += source.value(flag).toBool() ? 1 : 0;
    source.restoreBookmark();
    return n;
}

ExportOutcome ExportRun::exportTo(const QString &path, ExportFormat format)
{
    // The data goes to a temporary file. If exportCards() throws, commit() is not reached and the
    // old file stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile creare il file %1: %2   "_s.arg(
                              QDir::toNativeSeparators(path), file.errorString()));
    // The maximum is at least 1, because a range from 0 to 0 makes Qt show a busy indicator
    // instead of a bar.
    QProgressDialog progress(u"Esportazione delle schede..."_s, u"Interrompi"_s, 0,
                             std::max(1, m_cards.recordCount()), m_parent);
    progress.setWindowTitle(u"Esporta"_s);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // Otherwise the window would reset and hide itself on reaching its maximum, before the export
    // has returned.
    progress.setAutoReset(false);
    TableDataSource source(m_cards);
    const ExportOutcome outcome = exportCards(source, file, format, true, [&](int done, int total) {
        progress.setMaximum(std::max(1, total));
        progress.setValue(done);
        // Handling events here lets a click on the stop button arrive; the callback then returns
        // false to ask for the stop.
        QApplication::processEvents();
        return !progress.wasCanceled();
    });
    if (outcome.stopped) {
        file.cancelWriting();
        return outcome;
    }
    if (!file.commit())
        throw core::Error(core::ErrorCode::Io, writeFailureText(file, path));
    return outcome;
}

void ExportRun::run()
{
    if (selectedCount() == 0) {
        if (m_showWarning)
            m_showWarning(emptySelectionMessage());
        return;
    }
    const QString start = QDir(m_startFolder).filePath(u"schede.csv"_s);
    const Choice choice = m_choose ? m_choose(start) : chooseWithDialog(m_parent, start);
    if (choice.path.isEmpty())
        return;
    // Without a question callback an existing file is replaced unasked.
    if (QFileInfo::exists(choice.path) && m_askYesNo
        && !m_askYesNo(u"   Il file %1 esiste già. Vuoi sostituirlo?   "_s.arg(
            QDir::toNativeSeparators(choice.path))))
        return;
    const ExportOutcome outcome = exportTo(choice.path, choice.format);
    // A stopped export ends without a message, and so does a completed one when both callbacks are
    // empty.
    const ShowWarning &done = m_showInformation ? m_showInformation : m_showWarning;
    // The count goes in before the path, so a "%1" inside a file name is not taken for a place
    // marker.
    if (!outcome.stopped && done)
        done(outcome.cards == 1
                 ? u"   Esportata 1 scheda in %1.   "_s.arg(QDir::toNativeSeparators(choice.path))
                 : u"   Esportate %1 schede in %2.   "_s.arg(outcome.cards)
                       .arg(QDir::toNativeSeparators(choice.path)));
}

} // namespace printing
