// quirella-lettore-jet FILE TABLE...: lists the user tables of a Jet 3 or Jet 4 file and streams
// the rows of the named tables on standard output (format in readerstream.h).
//
// It runs in a process of its own because the Jet library can crash, loop or read short on a
// damaged file: the program then loses only this process, and a stalled row ends it by alarm.
// Anything the library prints goes to standard error, which the program takes as damage.
#include "import/jetread.h"
#include "import/readerstream.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "uso: quirella-lettore-jet FILE [TABELLA...]\n");
        return jetstream::Usage;
    }
    // The stream gets the real standard output; whatever the library prints lands on
    // standard error.
    const int streamFd = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
#ifndef QUIRELLA_SANITIZED
    // A damaged length must not let the library take the machine's memory.
    const rlimit limit{rlim_t(2) << 30, rlim_t(2) << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    // Jet 3 texts are in the Windows-1252 code page; everything comes out as UTF-8.
    ::setenv("MDB_JET3_CHARSET", "CP1252", 1);
    ::setenv("MDBICONV", "UTF-8", 1);
    const std::vector<std::string> tables(argv + 2, argv + argc);
    return jetread::streamFile(argv[1], streamFd, tables,
                               [](unsigned seconds) { ::alarm(seconds); });
}
