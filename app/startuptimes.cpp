/*
 * Prints timestamped start-up phases to standard error, behind an environment switch.
 */
#include "app/startuptimes.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace app::startupTimes {

bool enabled()
{
    // The first call fixes the answer for the whole process.
    static const bool on = std::getenv("QUIRELLA_TEMPI_AVVIO") != nullptr;
    return on;
}

void mark(const char *phase)
{
    if (!enabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole microseconds: 2 s and 3500 ns print as 2000003.
    std::fprintf(stderr, "quirella-avvio %s %lld\n", phase,
                 static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    std::fflush(stderr);
}

} // namespace app::startupTimes
