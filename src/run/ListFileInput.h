// Opening InFile, the list of text files. A regular file is opened and measured as it
// stands. Anything else that can be read to an end (a pipe, a FIFO, a process
// substitution such as /dev/fd/63, a character device, or "-" for standard input) is read
// whole first; the list is then the bytes that came, and its size is their number.
#pragma once

#include <cstdint>
#include <cstdio>

namespace run {

// Opens the list at `path` for reading from its start and gives its size in bytes. False
// when it cannot be opened (missing, a directory), measured or read to its end; nothing
// is then left open. The stream is closed with fclose.
bool OpenListFile(const char* path, std::FILE** list, std::uint64_t* size);

}  // namespace run
