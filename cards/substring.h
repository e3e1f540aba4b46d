#pragma once

#include <cstddef>

namespace cards {

// First occurrence of needle in haystack, or nullptr. Compares the needle's first and last
// bytes across a whole vector of positions at once and checks the rest only where both match,
// which is what makes scanning all the cards' text per keystroke affordable.
const char *findSubstring(const char *haystack, size_t haystackSize, const char *needle,
                          size_t needleSize);

} // namespace cards
