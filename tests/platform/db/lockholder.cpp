// Holds an archive open until told to stop: "lockholder PATH shared|exclusive [PASSWORD]".
// Prints "ready" once connected, or the error text; exits when stdin closes or reads a line.
#include "platform/core/error.h"
#include "platform/db/database.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    db::Database database;
    try {
        database.setDatabase(QString::fromLocal8Bit(argv[1]));
        database.setExclusive(QByteArrayView(argv[2]) == "exclusive");
        if (argc > 3)
            database.setDatabasePassword(QString::fromLocal8Bit(argv[3]));
        database.connectArchive();
    } catch (const core::Error &e) {
        std::printf("error %d\n", int(e.code()));
        std::fflush(stdout);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    database.disconnectArchive();
    return 0;
}
