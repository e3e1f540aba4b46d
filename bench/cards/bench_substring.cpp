// The search's text scan against the C library's memmem, over the text of 100,000 cards
// (about 12 MB), for a needle found nowhere and one found at the end.
//   build/bench/bench_substring
// A build with -DQUIRELLA_PORTABLE_SEARCH=ON measures the portable scan.
#include "cards/substring.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string.h>
#include <string>

namespace {

// Times two substring searches over one generated text. The text is built once, on first use, and
// shared by the four benchmarks; scan copies it, appends the needle and calls the finder it is
// given inside the timed loop. Both finders take the same arguments, so a needle is measured alike
// with either.
const std::string &cardText()
{
    static const std::string text = [] {
        static const char *const words[] = {
            "rossi",   "mario",   "via",          "roma",  "milano", "tel",        "0521",
            "cliente", "negozio", "appuntamento", "città", "forlì",  "ferramenta", "parma"};
        // The fixed seed gives the same text on every run, which keeps figures comparable.
        std::mt19937 random(7);
        std::string t;
        // A word and its blank average about 7 bytes, so a card takes about 16 * 7 + 1 = 113 and
        // the text fits without reallocating.
        t.reserve(13 << 20);
        for (int card = 0; card < 100000; ++card) {
            for (int w = 0; w < 16; ++w) {
                t += words[random() % std::size(words)];
                t += ' ';
            }
            t += '\x1f';
        }
        return t;
    }();
    return text;
}

template<typename Find> void scan(benchmark::State &state, const char *needle, Find find)
{
    std::string text = cardText();
    // No word contains a b or a q, so the only match is this one, at the very end.
    text += needle;
    const size_t m = std::strlen(needle);
    for (auto _ : state) {
        const char *hit = find(text.data(), text.size(), needle, m);
        // Keeps the compiler from dropping a search whose result is otherwise unused.
        benchmark::DoNotOptimize(hit);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

const char *viaFinder(const char *h, size_t n, const char *s, size_t m)
{
    return cards::findSubstring(h, n, s, m);
}

const char *viaMemmem(const char *h, size_t n, const char *s, size_t m)
{
    return static_cast<const char *>(::memmem(h, n, s, m));
}

void BM_FindSubstring_Word(benchmark::State &s)
{
    scan(s, "bianchi", viaFinder);
}
void BM_Memmem_Word(benchmark::State &s)
{
    scan(s, "bianchi", viaMemmem);
}
void BM_FindSubstring_Pair(benchmark::State &s)
{
    scan(s, "qz", viaFinder);
}
void BM_Memmem_Pair(benchmark::State &s)
{
    scan(s, "qz", viaMemmem);
}
BENCHMARK(BM_FindSubstring_Word);
BENCHMARK(BM_Memmem_Word);
BENCHMARK(BM_FindSubstring_Pair);
BENCHMARK(BM_Memmem_Pair);

} // namespace

BENCHMARK_MAIN();
