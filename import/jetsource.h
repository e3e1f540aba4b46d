#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <exception>
#include <functional>

namespace jetimport {

// The user stopped the conversion.
class Stopped : public std::exception
{
public:
    const char *what() const noexcept override { return "Conversion stopped"; }
};

struct JetColumn
{
    QString name;
    int type = 0; // jetstream::ColumnType
    int size = 0;
};

struct JetTable
{
    QString name;
    qint64 declaredRows = 0; // the count the table's definition states
    QVector<JetColumn> columns;
};

struct JetValue
{
    int tag = 0; // jetstream::Tag
    QString text;
    qint64 integer = 0;
    double real = 0;
};

// The rows of a Jet file, read by the reader process and streamed here. Every sign that the
// reader did not read the file whole (a crash, an exit code, a word on its error output, a
// broken stream, a silence too long) throws core::Error(Damaged).
class JetSource
{
public:
    // Called while waiting; returning false stops the reading (Stopped is thrown).
    using KeepGoing = std::function<bool()>;

    JetSource(const QString &readerPath, const QString &file);
    ~JetSource();
    JetSource(const JetSource &) = delete;
    JetSource &operator=(const JetSource &) = delete;

    // Starts the reader, which reads the rows of the tables named (case does not matter),
    // and waits for the list of every user table.
    void start(const QStringList &tablesToRead, KeepGoing keepGoing);
    int jetVersion() const { return m_version; }
    const QVector<JetTable> &tables() const { return m_tables; }

    enum class Event { Begin, Row, End, Done };
    // The next event; for Begin and End table() names the table, for Row values() holds it.
    Event next();
    int table() const { return m_table; }
    const QVector<JetValue> &values() const { return m_values; }

    // After Done: waits for the reader to end and checks how it ended.
    void finish();
    void kill();
    qint64 pid() const { return m_process.processId(); }

private:
    const char *take(int n);
    quint8 u8();
    quint16 u16();
    quint32 u32();
    QString str();
    [[noreturn]] void damaged(const QString &why);
    [[noreturn]] void damageFound();
    void checkErrorOutput();

    QString m_readerPath;
    QString m_file;
    QProcess m_process;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    KeepGoing m_keepGoing;
    QElapsedTimer m_silence;
    int m_version = -1;
    QVector<JetTable> m_tables;
    int m_table = -1;
    QVector<JetValue> m_values;
};

// The reader beside the running program, or where it is installed relative to it.
QString findReader();

} // namespace jetimport
