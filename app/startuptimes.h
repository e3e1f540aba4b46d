#pragma once

namespace app {

// Marks of the start-up's phases for the start-up benchmark. Only when the environment variable
// QUIRELLA_TEMPI_AVVIO is set: each mark prints "quirella-avvio PHASE MICROSECONDS" (the
// monotonic clock, comparable across processes) on standard error, the login reads its entries
// from standard input instead of showing a dialog, and the program ends after the main window's
// first paint. Without the variable every call is a no-op.
namespace startupTimes {

bool enabled();
void mark(const char *phase);

} // namespace startupTimes
} // namespace app
