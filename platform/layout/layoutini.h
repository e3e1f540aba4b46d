#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>

namespace layout {

// The settings file in memory: sections and keys in the order in which they were first
// written or read, matched without regard to case. A value set on an existing key replaces it
// where it stands; a new key goes to the end of its section.
class LayoutIni final
{
public:
    LayoutIni();
    ~LayoutIni();
    LayoutIni(const LayoutIni &) = delete;
    LayoutIni &operator=(const LayoutIni &) = delete;

    // Files larger than this are not read: a settings file holds a few hundred bytes.
    static constexpr qint64 MaxFileSize = 1024 * 1024;

    // Replaces the content with the file's. Never fails: a missing, unreadable, oversized or
    // damaged file simply yields less (or nothing).
    void load(const QString &path);
    void loadText(const QByteArray &text);

    // The value of a key; empty when the section or the key is missing.
    QString value(QStringView section, QStringView key) const;
    bool contains(QStringView section, QStringView key) const;
    void setValue(QStringView section, QStringView key, const QString &value);
    // Removes every key of the section; the section keeps its place in the file.
    void clearSection(QStringView section);
    QStringList keys(QStringView section) const;

    QByteArray toText() const;
    // Writes through a temporary file in the same folder, flushed and renamed over the old
    // one. Throws core::Error(Io) when that is not possible; its detail is "Unable to write to
    // <path>".
    void save(const QString &path) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// A decimal integer (an optional sign and digits, blanks around it allowed) that fits an int;
// nothing for anything else.
std::optional<int> parseDecimal(QStringView text);

// The first `count` numbers of a list in which a comma or a blank separates two numbers and
// runs of separators count as one. Missing or malformed numbers are nothing.
QList<std::optional<int>> parseNumberList(QStringView text, qsizetype count);

} // namespace layout
