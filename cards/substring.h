#pragma once

#include <cstddef>

namespace cards {

// First occurrence of needle in haystack, or nullptr. Compares the needle's first and last
// bytes across a whole vector of positions at once and checks the rest only where both match,
// which is what makes scanning all the cards' text per keystroke affordable. Where the CPU has
// no such vectors the C library's memmem is used.
const char *findSubstring(const char *haystack, size_t haystackSize, const char *needle,
                          size_t needleSize);

// The same, with the haystack's ASCII capital letters taken as small ones: the needle has no
// ASCII capitals, and a small letter of it matches the letter in either case. Every other
// byte matches only itself.
const char *findSubstringCaseless(const char *haystack, size_t haystackSize, const char *needle,
                                  size_t needleSize);

} // namespace cards

namespace cards {

enum class SubstringScan { Portable, Sse2, Avx2 };

// The scan findSubstring uses on this CPU, as this build allows.
SubstringScan substringScan();

} // namespace cards
