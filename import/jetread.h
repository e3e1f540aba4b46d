#pragma once

// The Jet reader's work without its process: reads a Jet 3 or Jet 4 file with the Jet library
// and writes the stream of readerstream.h on a file descriptor. Plain C++ over the library, so
// that a fuzz harness can run it in a process of its own too.
#include <string>
#include <vector>

namespace jetread {

// Lists every user table, streams the rows of those named in `tables` (case does not matter)
// and returns 0, or one of jetstream::Exit. What the file gives is checked before it is used:
// the file's length, each table's counts and column definitions, the pages its rows and long
// texts are on; damage found is written as a Damage message before the reader stops.
// rowAlarm: called before the catalog and each row with the seconds it may take (0: done);
// may be null.
int streamFile(const char *path, int outFd, const std::vector<std::string> &tables,
               void (*rowAlarm)(unsigned seconds));

} // namespace jetread
