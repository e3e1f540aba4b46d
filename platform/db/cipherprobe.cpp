#include "platform/db/cipherprobe.h"

#include "platform/db/sqlite.h"

#include <QFile>
#include <QScopeGuard>

#include <openssl/evp.h>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace db {
namespace {

constexpr QByteArrayView SqliteMagic("SQLite format 3\0", 16);
constexpr int SaltSize = 16;
constexpr int KeySize = 32;
constexpr int IvSize = 16;

quint8 at(const QByteArray &page, int i)
{
    return quint8(page.at(i));
}

quint32 bigEndian32(const QByteArray &page, int i)
{
    return quint32(at(page, i)) << 24 | quint32(at(page, i + 1)) << 16
           | quint32(at(page, i + 2)) << 8 | quint32(at(page, i + 3));
}

bool allZero(const QByteArray &page, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (page.at(i) != 0)
            return false;
    return true;
}

bool validPageSize(int size)
{
    return size == 1 || (size >= 512 && size <= 32768 && (size & (size - 1)) == 0);
}

} // namespace

bool looksLikeFirstPage(const QByteArray &page, int pageSize, int reserve)
{
    if (page.size() < 112)
        return false;
    // Each test looks at one 16-byte block (the cipher's unit) and is passed by random bytes
    // with a chance of 2^-20 or less; a damaged spot spoils at most two neighbouring blocks.
    const int storedSize = at(page, 16) << 8 | at(page, 17);
    const bool sizeOk = pageSize == 0 ? validPageSize(storedSize)
                                      : storedSize == (pageSize == 65536 ? 1 : pageSize);
    const bool versions =
        (at(page, 18) == 1 || at(page, 18) == 2) && (at(page, 19) == 1 || at(page, 19) == 2);
    const std::array<bool, 6> tests = {
        sizeOk && versions && (reserve < 0 || at(page, 20) >= reserve) && at(page, 21) == 64
            && at(page, 22) == 32 && at(page, 23) == 32,
        // schema format number 1 to 4
        bigEndian32(page, 44) >= 1 && bigEndian32(page, 44) <= 4,
        // text encoding 1 to 3
        bigEndian32(page, 56) >= 1 && bigEndian32(page, 56) <= 3,
        // reserved for expansion, zero
        allZero(page, 72, 80),
        allZero(page, 80, 92),
        // the library version that wrote it, and a table b-tree page
        bigEndian32(page, 96) >= 3000000 && bigEndian32(page, 96) <= 3999999
            && (at(page, 100) == 0x0D || at(page, 100) == 0x05),
    };
    int passed = 0;
    for (bool t : tests)
        passed += t ? 1 : 0;
    return passed >= 2;
}

FileShape inspectFile(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return FileShape::Missing;
    if (!file.open(QIODevice::ReadOnly))
        return FileShape::Unreadable;
    const qint64 size = file.size();
    if (size == 0)
        return FileShape::Empty;
    const QByteArray head = file.read(CipherFormat3.pageSize);
    if (head.startsWith(SqliteMagic))
        return FileShape::Plain;
    const QByteArray engine = head.mid(4, 15);
    if (engine == "Standard Jet DB" || engine == "Standard ACE DB")
        return FileShape::Access;
    if (looksLikeFirstPage(head))
        return FileShape::PlainDamaged;
    // An encrypted archive is whole pages of bytes without structure; its first page holds
    // nearly every byte value. A text, a cut file or a file of zeros is not one.
    if (size < CipherFormat3.pageSize || size % CipherFormat3.pageSize != 0
        || head.size() < CipherFormat3.pageSize)
        return FileShape::Unreadable;
    std::array<bool, 256> seen{};
    int distinct = 0;
    for (char c : head)
        if (!seen[quint8(c)]) {
            seen[quint8(c)] = true;
            ++distinct;
        }
    return distinct >= 200 ? FileShape::Encrypted : FileShape::Unreadable;
}

namespace {

using DerivedKey = std::array<unsigned char, KeySize>;

// The key PBKDF2 stretches from the password and the salt at the start of the page.
std::optional<DerivedKey> deriveKey(const QByteArray &page, const QByteArray &password,
                                    const CipherFormat &format)
{
    if (page.size() < SaltSize)
        return std::nullopt;
    DerivedKey key{};
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                          reinterpret_cast<const unsigned char *>(page.constData()), SaltSize,
                          format.kdfIterations, format.sha512 ? EVP_sha512() : EVP_sha1(), KeySize,
                          key.data())
        != 1)
        return std::nullopt;
    return key;
}

// The first page decrypted the way SQLCipher reads it: the salt's place holds the SQLite
// header text again.
std::optional<QByteArray> decryptFirstPage(const QByteArray &page, const DerivedKey &key,
                                           const CipherFormat &format)
{
    if (page.size() != format.pageSize)
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const unsigned char *>(page.constData());
    const int cipherLength = format.pageSize - format.reserve - SaltSize;
    const unsigned char *iv = bytes + format.pageSize - format.reserve;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    QByteArray plain(format.pageSize, '\0');
    std::copy(SqliteMagic.begin(), SqliteMagic.end(), plain.begin());
    auto *out = reinterpret_cast<unsigned char *>(plain.data()) + SaltSize;
    int written = 0;
    int last = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv) == 1
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1
        && EVP_DecryptUpdate(ctx.get(), out, &written, bytes + SaltSize, cipherLength) == 1
        && EVP_DecryptFinal_ex(ctx.get(), out + written, &last) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

} // namespace

std::optional<CipherFormat> formatOpenedBy(const QString &path, const QByteArray &password)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    const QByteArray head = file.read(CipherFormat4.pageSize);
    // The two page sizes of the 3.x line share one derivation.
    std::optional<DerivedKey> key3;
    std::optional<DerivedKey> key4;
    const auto wipe = qScopeGuard([&] {
        for (std::optional<DerivedKey> *key : {&key3, &key4})
            if (*key)
                (*key)->fill(0);
    });
    std::optional<CipherFormat> found;
    for (const CipherFormat &format : {CipherFormat3Pages4096, CipherFormat3, CipherFormat4}) {
        if (size < format.pageSize || size % format.pageSize != 0)
            continue;
        std::optional<DerivedKey> &key = format.major == 3 ? key3 : key4;
        if (!key)
            key = deriveKey(head, password, format);
        if (!key)
            continue;
        const auto plain = decryptFirstPage(head.left(format.pageSize), *key, format);
        if (!plain || !looksLikeFirstPage(*plain, format.pageSize, format.reserve))
            continue;
        // The header's page size lies in the first block, which only the right page size's IV
        // decrypts.
        const int storedSize = quint8(plain->at(16)) << 8 | quint8(plain->at(17));
        if (storedSize == format.pageSize)
            return format;
        if (!found)
            found = format;
    }
    return found;
}

int cipherMajorVersion(QStringView cipherVersion)
{
    const QStringView text = cipherVersion.trimmed();
    qsizetype digits = 0;
    while (digits < text.size() && text[digits].isDigit() && digits < 4)
        ++digits;
    if (digits == 0 || (digits < text.size() && text[digits] != u'.'))
        return 0;
    return text.left(digits).toInt();
}

bool needsCompatibility3(QStringView cipherVersion)
{
    return cipherMajorVersion(cipherVersion) >= 4;
}

QString libraryCipherVersion()
{
    static const QString version = [] {
        sqlite3 *h = nullptr;
        QString text;
        if (sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(h, "PRAGMA cipher_version", -1, &st, nullptr) == SQLITE_OK
                && sqlite3_step(st) == SQLITE_ROW)
                text =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            // The 4.x line logs every page that a wrong key fails to decrypt on standard
            // error; the cause reaches the user as our own error. Its first key sets the log's
            // defaults, so the level is set after one.
            if (cipherMajorVersion(text) >= 4) {
                sqlite3_key(h, "x", 1);
                sqlite3_exec(h, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
            }
        }
        sqlite3_close_v2(h);
        return text;
    }();
    return version;
}

} // namespace db
