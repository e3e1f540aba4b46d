#pragma once

#include <QString>

#include <functional>

namespace archive {
class Archive;
}

namespace app {

struct PasswordChangeInput
{
    QString oldPassword;
    QString newPassword;
    QString repeated;
};

// The checks and the protected sequence of the password change, then the reopening of the
// five tables in shared mode. The archive is rewritten under the new key atomically, so a
// failure half-way leaves it readable with one of the two passwords. A failure of the
// reopening is not handled here: it propagates to the caller's error report.
void changeArchivePassword(archive::Archive &archive, QString &currentPassword,
                           const PasswordChangeInput &input,
                           const std::function<void(const QString &)> &showWarning);

} // namespace app
