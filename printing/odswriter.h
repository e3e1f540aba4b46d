#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

class QIODevice;

namespace printing {

// An OpenDocument spreadsheet (.ods) of one table, written straight to a device without an
// office program: a zip archive of stored (uncompressed) entries, the "mimetype" entry first as
// the format asks. Texts are text cells (a phone number keeps its leading zero and its plus),
// dates are date cells shown day/month/year, whole numbers are number cells.
//
// The device must be open for writing and seekable (a file): the table is streamed, and its
// entry's size and checksum are written into its header afterwards. Throws core::Error when
// the device cannot be written.
class OdsWriter final
{
public:
    OdsWriter(QIODevice &out, const QString &failureText);
    ~OdsWriter();
    OdsWriter(const OdsWriter &) = delete;
    OdsWriter &operator=(const OdsWriter &) = delete;

    // One row: a QString is a text cell, a QDateTime a date cell, an integer a number cell, a
    // null value an empty cell.
    void addRow(const std::vector<QVariant> &cells);
    // Ends the table and writes the archive's directory. Nothing is complete before.
    void finish();

private:
    struct Entry
    {
        QByteArray name;
        quint32 crc = 0;
        quint32 size = 0;
        quint32 offset = 0;
    };
    void write(const QByteArray &bytes);
    void beginEntry(const QByteArray &name);
    void entryData(const QByteArray &bytes);
    void endEntry();
    void storedEntry(const QByteArray &name, const QByteArray &bytes);

    QIODevice &m_out;
    QString m_failureText;
    std::vector<Entry> m_entries;
    quint32 m_crc = 0;
    quint64 m_size = 0;
    bool m_finished = false;
};

} // namespace printing
