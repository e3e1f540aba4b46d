/*
 * Keeps sections of keys and values in a SimpleIni store and offers them as Qt strings, with two
 * helpers that turn stored text into integers. Text enters through loadText, which load uses for
 * files, and leaves through toText, which save uses. Bad input leaves the store empty, whereas a
 * failure to store or save throws.
 */
#include "platform/layout/layoutini.h"

#include "platform/core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <string>
#include <vector>

// Plain bytes in and out: the file is UTF-8 and we decode it ourselves, so SimpleIni needs
// none of its converters. Debian's header keeps the template bodies behind SI_IMPLEMENTATION;
// taking them here spares the library and its ICU dependency.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

using namespace Qt::StringLiterals;

namespace layout {

struct LayoutIni::Data
{
    // UTF-8 store, one value per key, no multi-line values.
    CSimpleIniA ini{true, false, false};

    // Writes "key=value" without blanks around the equals sign.
    Data() { ini.SetSpaces(false); }
};

LayoutIni::LayoutIni() : d(std::make_unique<Data>()) {}

// Defined here, where Data is complete: unique_ptr cannot delete a type that is only declared.
LayoutIni::~LayoutIni() = default;

void LayoutIni::load(const QString &path)
{
    // Emptied before the checks, so every early return leaves an empty store and not the content
    // of an earlier load.
    d->ini.Reset();
    // A FIFO or a device named like the file would block or never end.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > MaxFileSize)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The file may have grown since its size was taken. Asking for one byte more than allowed
    // shows this: exactly 1048576 bytes still load, 1048577 do not.
    const QByteArray text = file.read(MaxFileSize + 1);
    if (text.size() > MaxFileSize)
        return;
    loadText(text);
}

void LayoutIni::loadText(const QByteArray &text)
{
    // LoadData adds to what is there, so the old content has to go first; the second Reset drops
    // whatever was taken in before a failure.
    d->ini.Reset();
    if (d->ini.LoadData(text.constData(), size_t(text.size())) < 0)
        d->ini.Reset();
}

QString LayoutIni::value(QStringView section, QStringView key) const
{
    const QByteArray s = section.toUtf8();
    const QByteArray k = key.toUtf8();
    const char *v = d->ini.GetValue(s.constData(), k.constData(), nullptr);
    // A missing key gives a null string and a key without text an empty one. isEmpty() is true for
    // both; contains() tells them apart.
    return v ? QString::fromUtf8(v) : QString();
}

bool LayoutIni::contains(QStringView section, QStringView key) const
{
    return d->ini.KeyExists(section.toUtf8().constData(), key.toUtf8().constData());
}

void LayoutIni::setValue(QStringView section, QStringView key, const QString &value)
{
    const QByteArray s = section.toUtf8();
    const QByteArray k = key.toUtf8();
    const QByteArray v = value.toUtf8();
    if (d->ini.SetValue(s.constData(), k.constData(), v.constData()) < 0)
        throw std::bad_alloc();
}

void LayoutIni::clearSection(QStringView section)
{
    const QByteArray s = section.toUtf8();
    // Copy the names first: deleting invalidates what SimpleIni hands out.
    std::vector<std::string> names;
    CSimpleIniA::TNamesDepend keys;
    d->ini.GetAllKeys(s.constData(), keys);
    for (const auto &key : keys)
        names.emplace_back(key.pItem);
    // The false keeps the section when its last key goes, so keys set later appear at the same
    // place in the file.
    for (const auto &name : names)
        d->ini.Delete(s.constData(), name.c_str(), false);
}

QStringList LayoutIni::keys(QStringView section) const
{
    CSimpleIniA::TNamesDepend keys;
    d->ini.GetAllKeys(section.toUtf8().constData(), keys);
    // GetAllKeys delivers the names in the store's sorted order; this brings back the order of the
    // file.
    keys.sort(CSimpleIniA::Entry::LoadOrder());
    QStringList result;
    for (const auto &key : keys)
        result.append(QString::fromUtf8(key.pItem));
    return result;
}

QByteArray LayoutIni::toText() const
{
    std::string out;
    if (d->ini.Save(out, false) < 0)
        throw std::bad_alloc();
    return QByteArray(out.data(), qsizetype(out.size()));
}

void LayoutIni::save(const QString &path) const
{
    const QByteArray text = toText();
    // QSaveFile writes a temporary file beside the target, syncs it and renames it over.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw core::Error(
            core::ErrorCode::Io,
            core::withDetail(u"Impossibile salvare la disposizione della finestra nel "
                             u"file %1: la cartella non si può scrivere oppure il disco "
                             u"è pieno."_s.arg(QFileInfo(path).fileName()),
                             u"Unable to write to %1"_s.arg(path)));
}

std::optional<int> parseDecimal(QStringView text)
{
    text = text.trimmed();
    qsizetype i = 0;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ++i;
    if (i == text.size())
        return std::nullopt;
    // Digits are checked here and the range by toInt: "12px" and "1 2" stop in this loop, while
    // 2147483648 passes it and fails below.
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The result has exactly count entries, so callers may index it unchecked. A malformed number
// takes a slot but an empty one does not: "10,,x 7" with count 4 gives 10, nothing, 7, nothing.
QList<std::optional<int>> parseNumberList(QStringView text, qsizetype count)
{
    QList<std::optional<int>> numbers;
    numbers.reserve(count);
    qsizetype pos = 0;
    const auto isSeparator = [](QChar c) { return c == u',' || c == u' '; };
    while (numbers.size() < count) {
        while (pos < text.size() && isSeparator(text[pos]))
            ++pos;
        if (pos == text.size())
            break;
        const qsizetype start = pos;
        while (pos < text.size() && !isSeparator(text[pos]))
            ++pos;
        numbers.append(parseDecimal(text.sliced(start, pos - start)));
    }
    while (numbers.size() < count)
        numbers.append(std::nullopt);
    return numbers;
}

} // namespace layout
