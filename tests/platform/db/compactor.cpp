// Compacts an archive with the size of the files it may write limited, as on a full disk:
// "compactor PATH LIMIT_BYTES [PASSWORD]". Prints "done" or "error CODE".
#include "platform/core/error.h"
#include "platform/db/database.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    // Writes past the limit fail with EFBIG instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(std::atoll(argv[2])), rlim_t(std::atoll(argv[2]))};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
        db::Database::compact(QString::fromLocal8Bit(argv[1]),
                              argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
    } catch (const core::Error &e) {
        std::printf("error %d\n", int(e.code()));
        return 1;
    }
    std::printf("done\n");
    return 0;
}
