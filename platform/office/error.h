#pragma once

#include "platform/core/error.h"

namespace office {

// A failure of the word processor or of the talk with it. The text is Italian and fit to be
// shown; being a core::Error, the application's error report shows it like any other failure.
class Error : public core::Error
{
public:
    explicit Error(const QString &text, core::ErrorCode code = core::ErrorCode::Generic)
        : core::Error(code, text)
    {}
};

} // namespace office
