#pragma once

#include "platform/core/errorsink.h"

#include <utility>

namespace report {

// Runs a slot body of the designer; what it throws goes to the error sink installed when it
// runs (the application's error report), so that nothing crosses the event loop.
template<typename F> void reported(F &&body) noexcept
{
    core::guard(core::errorSink(), std::forward<F>(body));
}

} // namespace report
