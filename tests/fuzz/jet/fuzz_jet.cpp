// libFuzzer harness for the Jet reader's parsing: the bytes are a Jet file, read as the
// reader process reads a user's file, its stream written to /dev/null. Not part of the normal
// build: scripts/fuzz-jet builds it and runs it from the Access fixtures.
//
// A crash, a sanitizer report or a hang (over -timeout seconds) leaves a crash-* file; run
// the harness on that file to reproduce it.
#include "import/jetread.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int sink = -1;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ::setenv("MDB_JET3_CHARSET", "CP1252", 1);
    ::setenv("MDBICONV", "UTF-8", 1);
    sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The reader reads a file by its name: the bytes become one that lives in memory.
    const int fd = ::memfd_create("jet", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    if (done == size) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        static const std::vector<std::string> tables{"Anagrafica", "Tipologia", "Gruppo", "Zona",
                                                     "Quirella",   "Table1",    "Table2"};
        jetread::streamFile(path, sink, tables, nullptr);
    }
    ::close(fd);
    return 0;
}
