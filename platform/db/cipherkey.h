#pragma once

#include <QByteArray>

namespace db::cipherKey {

// The archive password stretched into the engine's key once per run instead of at every open:
// the raw key text "x'<key><salt>'" that SQLCipher takes in place of a password, for a file
// whose first 16 bytes (its salt) are given. The keys live in this process's memory only and
// are never written anywhere.

// The raw key for the password and salt: the remembered one, or a new derivation with the
// engine's own settings. Empty when the salt is not 16 bytes long.
QByteArray rawKey(const QByteArray &password, const QByteArray &salt);
// A raw key that opened a file: later opens and copies use it.
void remember(const QByteArray &password, const QByteArray &salt, const QByteArray &rawKey);
// The remembered raw key, or empty: only a key that has opened a file is remembered.
QByteArray known(const QByteArray &password, const QByteArray &salt);
void forget(const QByteArray &password, const QByteArray &salt);

// The first 16 bytes of a file, or empty when it is shorter.
QByteArray saltOf(const QByteArray &nativePath);

} // namespace db::cipherKey
