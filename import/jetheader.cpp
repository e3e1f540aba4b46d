#include "import/jetheader.h"

#include <QFile>

#include <array>
#include <cmath>
#include <cstring>

namespace jetimport {
namespace {

constexpr int VersionOffset = 0x14;
constexpr int MaskedStart = 0x18;
constexpr int PasswordOffset = 0x42;
constexpr int CreationDateOffset = 0x72;
constexpr int Jet3PasswordBytes = 20;
constexpr int Jet4PasswordBytes = 40;

// RC4 under the fixed key of the format, applied to the masked part of the first page.
void unmask(QByteArray &page, int end)
{
    static const std::array<unsigned char, 4> key{0xC7, 0xDA, 0x39, 0x6B};
    std::array<unsigned char, 256> s;
    for (int i = 0; i < 256; ++i)
        s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + key[i % key.size()]) & 0xff;
        std::swap(s[i], s[j]);
    }
    for (int n = MaskedStart, i = 0, j = 0; n < end; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[i]) & 0xff;
        std::swap(s[i], s[j]);
        page[n] = char(static_cast<unsigned char>(page[n]) ^ s[(s[i] + s[j]) & 0xff]);
    }
}

struct Page
{
    JetFormat format = JetFormat::NotJet;
    QByteArray bytes; // unmasked
};

Page readPage(const QString &path)
{
    Page page;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return page;
    QByteArray head = file.read(0x100);
    if (head.size() < 0x100 || head.mid(4, 15) != "Standard Jet DB") {
        if (head.size() >= 19 && head.mid(4, 15) == "Standard ACE DB")
            page.format = JetFormat::Other;
        return page;
    }
    switch (head[VersionOffset]) {
    case 0:
        page.format = JetFormat::Jet3;
        unmask(head, 0x96);
        break;
    case 1:
        page.format = JetFormat::Jet4;
        unmask(head, 0x98);
        break;
    default:
        page.format = JetFormat::Other;
        return page;
    }
    page.bytes = head;
    return page;
}

// The stored password's bytes: Windows-1252 for Jet 3, UCS-2 for Jet 4 (where each 4-byte
// group is XOR-ed with the whole days of the creation date), up to the first NUL.
QByteArray storedPassword(const Page &page)
{
    if (page.format == JetFormat::Jet3) {
        QByteArray stored = page.bytes.mid(PasswordOffset, Jet3PasswordBytes);
        const qsizetype end = stored.indexOf('\0');
        return end < 0 ? stored : stored.left(end);
    }
    double created = 0;
    std::memcpy(&created, page.bytes.constData() + CreationDateOffset, sizeof created);
    qint32 days = 0;
    if (std::isfinite(created) && std::fabs(created) < 2147483647.0)
        days = qint32(created);
    unsigned char mask[4];
    std::memcpy(mask, &days, 4);
    QByteArray stored = page.bytes.mid(PasswordOffset, Jet4PasswordBytes);
    for (int i = 0; i < stored.size(); ++i)
        stored[i] = char(static_cast<unsigned char>(stored[i]) ^ mask[i % 4]);
    for (int i = 0; i + 1 < stored.size(); i += 2)
        if (stored[i] == 0 && stored[i + 1] == 0)
            return stored.left(i);
    return stored;
}

QString fromWindows1252(const QByteArray &bytes)
{
    // 0x80 to 0x9F differ from Latin-1; the five unassigned ones stay as they are.
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text.append(b >= 0x80 && b < 0xA0 ? QChar(high[b - 0x80]) : QChar(char16_t(b)));
    }
    return text;
}

} // namespace

JetHeader readJetHeader(const QString &path)
{
    const Page page = readPage(path);
    JetHeader header;
    header.format = page.format;
    if (page.format == JetFormat::Jet3 || page.format == JetFormat::Jet4)
        header.hasPassword = !storedPassword(page).isEmpty();
    return header;
}

bool jetPasswordMatches(const QString &path, const QString &entry)
{
    const Page page = readPage(path);
    if (page.format != JetFormat::Jet3 && page.format != JetFormat::Jet4)
        return false;
    const QByteArray stored = storedPassword(page);
    if (stored.isEmpty())
        return true;
    const QString password =
        page.format == JetFormat::Jet3
            ? fromWindows1252(stored)
            : QString(reinterpret_cast<const QChar *>(stored.constData()), stored.size() / 2);
    return password == entry;
}

} // namespace jetimport
