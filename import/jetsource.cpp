/*
 * Runs the reader program as a child process and decodes the byte stream on its standard output,
 * step by step as the caller asks. The calls go in order: start() launches the reader and takes in
 * the header and the catalog, next() decodes one message at a time, and finish(), after Done,
 * checks how the process ended. Decoding goes through u8(), u16(), u32() and str() down to take(),
 * where waiting, the user's stop and a dead or silent reader are handled. A fault in the stream or
 * the process ends in damaged(), which kills the reader and throws.
 */
#include "import/jetsource.h"

#include "import/readerstream.h"
#include "platform/core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>

using namespace Qt::StringLiterals;

namespace jetimport {
namespace {

// A sound file gives its next row in milliseconds; the reader's own alarm ends a stalled one
// sooner than this.
constexpr qint64 SilenceLimitMs = 60'000;
// take() asks the KeepGoing callback between waits of this length, so a stop is noticed within
// about 50 ms even when the reader sends nothing.
constexpr int WaitSliceMs = 50;

const QString ReaderName = u"quirella-lettore-jet"_s;

} // namespace

// The first executable candidate wins, so a reader beside the program hides an installed one. The
// result is empty when neither exists; start() then throws its error about the missing program.
QString findReader()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList candidates{dir + u'/' + ReaderName,
                                 dir + u"/" QUIRELLA_LIBEXEC_RELATIVE "/"_s + ReaderName};
    for (const QString &candidate : candidates)
        if (QFileInfo(candidate).isExecutable())
            return QDir::cleanPath(candidate);
    return {};
}

JetSource::JetSource(const QString &readerPath, const QString &file)
    : m_readerPath(readerPath), m_file(file)
{}

JetSource::~JetSource()
{
    kill();
}

// Does nothing once the process has ended, so damaged(), take() and the destructor can call it one
// after another. The wait is bounded, so that a process slow to die cannot hang the program.
void JetSource::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// The reader is stopped before the throw, so it is not left running while the caller shows the
// message. Both texts go in through one arg() call: a "%2" inside the file name is not taken for a
// place marker.
void JetSource::damaged(const QString &why)
{
    kill();
    throw core::Error(
        core::ErrorCode::Damaged,
        u"   L'archivio di Access %1 risulta danneggiato (%2): non è stato convertito "
        u"e nessun file è stato modificato. Si può riparare con Microsoft Access "
        u"(Compatta e ripristina database) e poi riprovare.   "_s.arg(QFileInfo(m_file).fileName(),
                                                                      why));
}

// Called once the 'X' byte has been read. The three fields are taken before the switch because
// they follow in this order whatever the kind. No case needs a break, since damaged() does not
// return.
void JetSource::damageFound()
{
    const quint8 what = u8();
    const QString table = str();
    const quint32 detail = u32();
    switch (what) {
    case jetstream::PartialPage:
        damaged(u"la sua lunghezza non è un numero intero di pagine (%1 byte in più): il file è "
                u"stato troncato o copiato solo in parte"_s.arg(detail));
    case jetstream::PageOutOfFile:
        damaged(
            u"la tabella %1 rimanda alla pagina %2, che è oltre la fine del file"_s.arg(table).arg(
                detail));
    case jetstream::ForeignPage:
        damaged(u"la pagina %2 della tabella %1 non contiene i suoi dati, forse sovrascritta "
                u"da altri"_s.arg(table)
                    .arg(detail));
    case jetstream::ImpossibleCounts:
        damaged(u"la definizione della tabella %1 indica %2 colonne o indici, più di quanti una "
                u"tabella ne possa avere"_s.arg(table)
                    .arg(detail));
    case jetstream::BadColumn:
        // The detail counts columns from 0 and the user from 1: detail 0 is shown as column 1.
        damaged(u"la definizione della colonna %2 della tabella %1 non corrisponde a nessun "
                u"tipo di dato valido"_s.arg(table)
                    .arg(detail + 1));
    case jetstream::BadRow:
        damaged(u"una riga della pagina %2 della tabella %1 esce dalla sua pagina"_s.arg(table).arg(
            detail));
    case jetstream::EndlessRows:
        damaged(u"le pagine della tabella %1 rimandano l'una all'altra senza fine (lette %2 "
                u"righe, più di quante il file ne possa contenere)"_s.arg(table)
                    .arg(detail));
    default:
        damaged(u"dati illeggibili"_s);
    }
}

// A single byte is enough, even with exit code 0. Reading empties the channel, so a second call
// sees only what arrived since the first.
void JetSource::checkErrorOutput()
{
    if (!m_process.readAllStandardError().isEmpty())
        damaged(u"la lettura ha segnalato errori"_s);
}

// Returns at CatalogEnd and leaves the rows in the stream for next(). Use it once per object:
// m_tables is appended to and the buffer and position are not reset. A reader that cannot be
// launched gives Io, not Damaged, because the archive is not at fault.
void JetSource::start(const QStringList &tablesToRead, KeepGoing keepGoing)
{
    m_keepGoing = std::move(keepGoing);
    if (m_readerPath.isEmpty() || !QFileInfo(m_readerPath).isExecutable())
        throw core::Error(
            core::ErrorCode::Io,
            u"   Manca il programma %1, che serve a leggere l'archivio di Access: "
            u"reinstallare Quirella. Nessun file è stato modificato.   "_s.arg(ReaderName));
    // Merged channels would mix the library's messages into the binary stream and leave
    // checkErrorOutput() nothing to find.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setInputChannelMode(QProcess::ManagedInputChannel);
    m_process.start(m_readerPath, QStringList{m_file} + tablesToRead, QIODevice::ReadOnly);
    if (!m_process.waitForStarted(10000))
        throw core::Error(core::ErrorCode::Io,
                          u"   Impossibile avviare il programma %1, che serve a leggere l'archivio "
                          u"di Access. Nessun file è stato modificato.   "_s.arg(ReaderName));
    // Must come before the first u8(): take() compares the elapsed time with the limit, and a
    // timer never started has no defined one.
    m_silence.start();
    if (u8() != jetstream::Header)
        damaged(u"intestazione illeggibile"_s);
    m_version = u8();
    for (;;) {
        const quint8 type = u8();
        if (type == jetstream::CatalogEnd)
            break;
        if (type == jetstream::DamageFound)
            damageFound();
        if (type != jetstream::Table)
            damaged(u"elenco delle tabelle illeggibile"_s);
        JetTable table;
        table.name = str();
        table.declaredRows = u32();
        const int columns = u16();
        // The order of the columns matters: next() matches a row's values to them by position
        // alone.
        for (int c = 0; c < columns; ++c) {
            JetColumn column;
            column.name = str();
            column.type = u8();
            column.size = u16();
            table.columns.append(column);
        }
        m_tables.append(table);
    }
}

// A row carries neither a length nor a column count; its extent follows from the catalog entry of
// the table last begun. One wrong count would therefore shift everything after it.
JetSource::Event JetSource::next()
{
    switch (u8()) {
    case jetstream::Begin:
        m_table = u16();
        // Checked before a row uses it as an index: with 12 tables listed, 11 passes and 12 is
        // damage.
        if (m_table >= m_tables.size())
            damaged(u"dati illeggibili"_s);
        return Event::Begin;
    case jetstream::Row: {
        // m_table is -1 until the first Begin, so a row that comes earlier is refused here.
        if (m_table < 0)
            damaged(u"dati illeggibili"_s);
        const int columns = int(m_tables[m_table].columns.size());
        m_values.resize(columns);
        for (int c = 0; c < columns; ++c) {
            // The values are reused from row to row and only the field the tag calls for is
            // written. After a Text "abc", a Null in the same column still holds "abc" in text, so
            // users must look at the tag first.
            JetValue &v = m_values[c];
            v.tag = u8();
            switch (v.tag) {
            case jetstream::Text:
                v.text = str();
                break;
            case jetstream::Int: {
                qint64 n = 0;
                // Copied rather than cast, because the value can start at any byte of the buffer.
                std::memcpy(&n, take(8), 8);
                v.integer = n;
                break;
            }
            case jetstream::Double:
                std::memcpy(&v.real, take(8), 8);
                break;
            // These tags have no bytes after them; taking any would eat into the next value.
            case jetstream::Null:
            case jetstream::NotRead:
            case jetstream::BadMemo:
                break;
            default:
                damaged(u"dati illeggibili"_s);
            }
        }
        return Event::Row;
    }
    case jetstream::End: {
        const qint64 rows = u32();
        const JetTable &t = m_tables[m_table];
        // Catches a reader that stopped short without failing: 98 rows read of 100 declared is
        // damage, not a smaller table.
        if (rows != t.declaredRows)
            damaged(u"della tabella %1 sono state lette %2 righe su %3"_s.arg(t.name).arg(rows).arg(
                t.declaredRows));
        return Event::End;
    }
    case jetstream::Done:
        return Event::Done;
    case jetstream::DamageFound:
        damageFound();
    default:
        damaged(u"dati illeggibili"_s);
    }
}

// The exit status is tested before the exit code, which means nothing after a crash.
void JetSource::finish()
{
    // The reader may have ended already while its last bytes were read.
    if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(30000))
        damaged(u"la lettura non termina"_s);
    if (m_process.exitStatus() != QProcess::NormalExit)
        damaged(u"la lettura si è interrotta"_s);
    if (m_process.exitCode() != 0)
        damaged(u"la lettura è terminata con un errore"_s);
    checkErrorOutput();
    // Done must be the last byte: anything left in the buffer or in the pipe means the stream was
    // misread.
    if (m_pos != m_buffer.size() || !m_process.readAllStandardOutput().isEmpty())
        damaged(u"dati illeggibili"_s);
}

// Returns the next n bytes and moves past them. The pointer leads into m_buffer and holds only
// until the next call, which may move the buffer, so callers copy at once.
const char *JetSource::take(int n)
{
    while (m_buffer.size() - m_pos < n) {
        // Used bytes are dropped only beyond 64 KiB, so that small reads do not each shift the
        // buffer.
        if (m_pos > (1 << 16)) {
            m_buffer.remove(0, m_pos);
            m_pos = 0;
        }
        const QByteArray more = m_process.readAllStandardOutput();
        if (!more.isEmpty()) {
            m_buffer.append(more);
            // The limit measures the time since the last bytes came, not the whole reading.
            m_silence.restart();
            continue;
        }
        if (m_process.state() == QProcess::NotRunning) {
            // The reader may write its last bytes and exit between the read above and the state
            // test; without this second read they would be lost.
            m_buffer.append(m_process.readAllStandardOutput());
            if (m_buffer.size() - m_pos >= n)
                break;
            if (m_process.exitStatus() != QProcess::NormalExit)
                damaged(u"la lettura si è interrotta"_s);
            checkErrorOutput();
            damaged(u"la lettura è terminata prima della fine dei dati"_s);
        }
        if (m_keepGoing && !m_keepGoing()) {
            kill();
            throw Stopped();
        }
        if (m_silence.elapsed() > SilenceLimitMs)
            damaged(u"la lettura non procede"_s);
        // The result is not needed: data, a timeout and the reader's end are all sorted out by the
        // next turn of the loop.
        m_process.waitForReadyRead(WaitSliceMs);
    }
    const char *p = m_buffer.constData() + m_pos;
    m_pos += n;
    return p;
}

quint8 JetSource::u8()
{
    return quint8(*take(1));
}

quint16 JetSource::u16()
{
    quint16 v = 0;
    std::memcpy(&v, take(2), 2);
    return v;
}

quint32 JetSource::u32()
{
    quint32 v = 0;
    std::memcpy(&v, take(4), 4);
    return v;
}

QString JetSource::str()
{
    // The limit also keeps int(n) positive. A count of 0 is fine: take(0) returns without waiting.
    const quint32 n = u32();
    // No text of a Jet file comes near this; a larger count is a broken stream.
    if (n > (1u << 30))
        damaged(u"dati illeggibili"_s);
    return QString::fromUtf8(take(int(n)), int(n));
}

} // namespace jetimport
