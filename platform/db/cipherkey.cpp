#include "platform/db/cipherkey.h"

#include <QCryptographicHash>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/evp.h>

#include <fcntl.h>
#include <unistd.h>

namespace db::cipherKey {
namespace {

// SQLCipher 3's file format: PBKDF2-HMAC-SHA1 with 64,000 iterations, a 256-bit key, the
// 16-byte salt at the start of the file. A key derived with other settings simply fails to open
// the file, and the caller falls back to the password.
constexpr int SaltSize = 16;
constexpr int KeySize = 32;
constexpr int Iterations = 64000;

struct Cache
{
    QMutex mutex;
    QHash<QByteArray, QByteArray> keys; // by the hash of password and salt
};

Cache &cache()
{
    static Cache c;
    return c;
}

QByteArray entryName(const QByteArray &password, const QByteArray &salt)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(salt);
    hash.addData(password);
    return hash.result();
}

} // namespace

QByteArray rawKey(const QByteArray &password, const QByteArray &salt)
{
    if (salt.size() != SaltSize)
        return {};
    if (QByteArray k = known(password, salt); !k.isEmpty())
        return k;
    unsigned char key[KeySize];
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()),
                               reinterpret_cast<const unsigned char *>(salt.constData()), SaltSize,
                               Iterations, KeySize, key)
        != 1)
        return {};
    QByteArray text = "x'" + QByteArray(reinterpret_cast<const char *>(key), KeySize).toHex()
                      + salt.toHex() + "'";
    OPENSSL_cleanse(key, sizeof key);
    return text;
}

void remember(const QByteArray &password, const QByteArray &salt, const QByteArray &rawKey)
{
    QMutexLocker lock(&cache().mutex);
    cache().keys.insert(entryName(password, salt), rawKey);
}

QByteArray known(const QByteArray &password, const QByteArray &salt)
{
    QMutexLocker lock(&cache().mutex);
    return cache().keys.value(entryName(password, salt));
}

void forget(const QByteArray &password, const QByteArray &salt)
{
    QMutexLocker lock(&cache().mutex);
    cache().keys.remove(entryName(password, salt));
}

QByteArray saltOf(const QByteArray &nativePath)
{
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray salt(SaltSize, Qt::Uninitialized);
    const ssize_t n = ::pread(fd, salt.data(), SaltSize, 0);
    ::close(fd);
    return n == SaltSize ? salt : QByteArray();
}

} // namespace db::cipherKey
