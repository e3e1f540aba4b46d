/*
 * Finds the first place where one byte string occurs in another, either exactly or with the
 * haystack's ASCII capitals read as small letters. The two public functions settle empty and
 * overlong needles, then pass the work to an AVX2 or SSE2 scan chosen at run time, or to the
 * portable code chosen at compile time. The scans rely on those checks: they need a needle of at
 * least one byte that is no longer than the haystack. Sizes are explicit, so zero bytes are
 * ordinary data, and a result points into the caller's haystack.
 */
#include "cards/substring.h"

#include <cstring>
#include <string.h>

// The vector scan is for x86 CPUs with SSE2 (every x86-64 one; AVX2 is checked at run time).
// Elsewhere, or with QUIRELLA_PORTABLE_SEARCH, the C library's memmem does the work.
#if !defined(QUIRELLA_PORTABLE_SEARCH)                                                             \
    && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__)))
#define QUIRELLA_VECTOR_SEARCH 1
#include <immintrin.h>
#endif

namespace cards {
namespace {

// A needle's byte and the bit that may be set in the haystack's byte for it to match: a
// small letter also matches its capital, which differs from it in that bit only.
inline unsigned char caselessBit(char c)
{
    // 'A' is 0x41 and 'a' 0x61, so setting 0x20 makes both 0x61. A digit or sign gets 0 and must
    // match exactly.
    return (c >= 'a' && c <= 'z') ? 0x20 : 0;
}

inline char lowerAscii(char c)
{
    // Bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z' and pass unchanged, whether char
    // is signed or not.
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

bool matchesCaseless(const char *h, const char *s, size_t m)
{
    // The haystack's side alone is lowered, so a capital in s would never match.
    for (size_t k = 0; k < m; ++k)
        if (lowerAscii(h[k]) != s[k])
            return false;
    return true;
}

#ifdef QUIRELLA_VECTOR_SEARCH

// The attribute allows AVX2 instructions in this function alone; call it only when hasAvx2() is
// true.
__attribute__((target("avx2"))) const char *findAvx2(const char *h, size_t n, const char *s,
                                                     size_t m)
{
    const __m256i first = _mm256_set1_epi8(s[0]);
    const __m256i last = _mm256_set1_epi8(s[m - 1]);
    size_t i = 0;
    // The second load reads up to h + i + m - 1 + 31, and this bound keeps it inside the haystack.
    // With n = 40 and m = 5 the block at 0 is scanned (36 <= 40), and the loop below takes
    // positions 32 to 35.
    for (; i + m - 1 + 32 <= n; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i + m - 1));
        // Bit k is set when position i + k has the needle's first byte and position i + k + m - 1
        // its last.
        unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask) {
            // The lowest bit is the earliest position, so the first full match is the one to
            // return.
            const int bit = __builtin_ctz(mask);
            // Both end bytes are known to match, which leaves m - 2 bytes between them; the m <= 2
            // test also keeps that subtraction from wrapping.
            if (m <= 2 || std::memcmp(h + i + size_t(bit) + 1, s + 1, m - 2) == 0)
                return h + i + size_t(bit);
            // Drops the lowest set bit, as 10100 becomes 10000, to go on to the next candidate.
            mask &= mask - 1;
        }
    }
    for (; i + m <= n; ++i)
        if (h[i] == s[0] && std::memcmp(h + i, s, m) == 0)
            return h + i;
    return nullptr;
}

const char *findSse2(const char *h, size_t n, const char *s, size_t m)
{
    const __m128i first = _mm_set1_epi8(s[0]);
    const __m128i last = _mm_set1_epi8(s[m - 1]);
    size_t i = 0;
    // Works as findAvx2 in steps of 16: with n = 40 and m = 5 it scans the blocks at 0 and 16,
    // then positions 32 to 35 singly.
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + m - 1));
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (m <= 2 || std::memcmp(h + i + size_t(bit) + 1, s + 1, m - 2) == 0)
                return h + i + size_t(bit);
            mask &= mask - 1;
        }
    }
    for (; i + m <= n; ++i)
        if (h[i] == s[0] && std::memcmp(h + i, s, m) == 0)
            return h + i;
    return nullptr;
}

__attribute__((target("avx2"))) const char *findCaselessAvx2(const char *h, size_t n, const char *s,
                                                             size_t m)
{
    const __m256i first = _mm256_set1_epi8(s[0]);
    const __m256i last = _mm256_set1_epi8(s[m - 1]);
    // Each end has its own bit: for "via3" the first byte matches 'v' or 'V', the last only '3'.
    const __m256i firstBit = _mm256_set1_epi8(char(caselessBit(s[0])));
    const __m256i lastBit = _mm256_set1_epi8(char(caselessBit(s[m - 1])));
    size_t i = 0;
    for (; i + m - 1 + 32 <= n; i += 32) {
        const __m256i a =
            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i)), firstBit);
        const __m256i b = _mm256_or_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(h + i + m - 1)), lastBit);
        unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            // The inner bytes may differ in case, so memcmp will not do here. "ROSSI" passes the
            // mask for "rossi" because 'R' and 'I' become 'r' and 'i', and is then compared letter
            // by letter.
            if (matchesCaseless(h + i + size_t(bit), s, m))
                return h + i + size_t(bit);
            mask &= mask - 1;
        }
    }
    for (; i + m <= n; ++i)
        if (matchesCaseless(h + i, s, m))
            return h + i;
    return nullptr;
}

const char *findCaselessSse2(const char *h, size_t n, const char *s, size_t m)
{
    const __m128i first = _mm_set1_epi8(s[0]);
    const __m128i last = _mm_set1_epi8(s[m - 1]);
    const __m128i firstBit = _mm_set1_epi8(char(caselessBit(s[0])));
    const __m128i lastBit = _mm_set1_epi8(char(caselessBit(s[m - 1])));
    size_t i = 0;
    for (; i + m - 1 + 16 <= n; i += 16) {
        // The bit is set in a copy in the register; the haystack itself is never written.
        const __m128i a =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i)), firstBit);
        const __m128i b = _mm_or_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + m - 1)), lastBit);
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const int bit = __builtin_ctz(mask);
            if (matchesCaseless(h + i + size_t(bit), s, m))
                return h + i + size_t(bit);
            mask &= mask - 1;
        }
    }
    // Starts at the first position the blocks did not cover and ends with the last one where the
    // needle still fits, n - m.
    for (; i + m <= n; ++i)
        if (matchesCaseless(h + i, s, m))
            return h + i;
    return nullptr;
}

bool hasAvx2()
{
    // The CPU is asked on the first call and the answer kept, so later searches pay only for
    // reading it.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

} // namespace

SubstringScan substringScan()
{
#ifdef QUIRELLA_VECTOR_SEARCH
    return hasAvx2() ? SubstringScan::Avx2 : SubstringScan::Sse2;
#else
    return SubstringScan::Portable;
#endif
}

const char *findSubstring(const char *haystack, size_t haystackSize, const char *needle,
                          size_t needleSize)
{
    // An empty needle is found at the start, even in an empty haystack.
    if (needleSize == 0)
        return haystack;
    if (needleSize > haystackSize)
        return nullptr;
    // One byte has no separate first and last to compare, so memchr takes it; the scans below get
    // two bytes or more.
    if (needleSize == 1)
        return static_cast<const char *>(std::memchr(haystack, needle[0], haystackSize));
#ifdef QUIRELLA_VECTOR_SEARCH
    return hasAvx2() ? findAvx2(haystack, haystackSize, needle, needleSize)
                     : findSse2(haystack, haystackSize, needle, needleSize);
#else
    return static_cast<const char *>(::memmem(haystack, haystackSize, needle, needleSize));
#endif
}

const char *findSubstringCaseless(const char *haystack, size_t haystackSize, const char *needle,
                                  size_t needleSize)
{
    if (needleSize == 0)
        return haystack;
    if (needleSize > haystackSize)
        return nullptr;
#ifdef QUIRELLA_VECTOR_SEARCH
    // A one-byte needle comes here too: its first and last byte are then the same, and both loads
    // read the same place.
    return hasAvx2() ? findCaselessAvx2(haystack, haystackSize, needle, needleSize)
                     : findCaselessSse2(haystack, haystackSize, needle, needleSize);
#else
    // Tries the positions in order, so this too returns the earliest match.
    for (size_t i = 0; i + needleSize <= haystackSize; ++i)
        if (matchesCaseless(haystack + i, needle, needleSize))
            return haystack + i;
    return nullptr;
#endif
}

} // namespace cards
