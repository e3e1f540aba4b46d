#pragma once

#include <algorithm>
#include <exception>
#include <future>
#include <thread>
#include <vector>

namespace db {

// How many ranges of n rows are worth a thread each: one for small tables.
inline size_t sideBySide(size_t n)
{
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return n < 65536 ? 1 : std::min<size_t>({cores, 4, n / 32768});
}

// Runs work(0) .. work(count - 1), the first on this thread and the others on threads of their
// own, and returns when all are done; the first exception thrown is thrown again.
template<typename Work> void runSideBySide(size_t count, const Work &work)
{
    std::vector<std::future<void>> others;
    for (size_t r = 1; r < count; ++r)
        others.push_back(std::async(std::launch::async, [&work, r] { work(r); }));
    std::exception_ptr failure;
    try {
        if (count > 0)
            work(0);
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto &other : others) {
        try {
            other.get();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace db
