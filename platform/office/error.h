#pragma once

#include "platform/db/errors.h"

namespace office {

// A failure of the word processor or of the talk with it. The text is Italian and fit to be
// shown; being a db::Error, the application's error report shows it like any other failure.
class Error : public db::Error
{
public:
    explicit Error(const QString &text, db::ErrorCode code = db::ErrorCode::Generic)
        : db::Error(code, text)
    {}
};

} // namespace office
