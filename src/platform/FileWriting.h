// Writing the files the program writes: creating a new file, opening one to write in
// place, handing bytes to a stream or descriptor, finishing a written stream, carrying
// extended attributes over. Each call can be failed by a test build's fault hook
// (platform/FaultHook.h), naming the file by the path it was opened under.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "platform/FileAt.h"

namespace platform {

// Hands count bytes to a written stream; false when the stream refused them.
bool WriteBytes(std::FILE* stream, const void* bytes, std::size_t count);

// Flushes a written stream and tells whether every write to it succeeded.
bool WritesSucceeded(std::FILE* stream);

// Closes a written stream; false when any write, the flush or the close failed.
bool CloseWritten(std::FILE* stream);

// Writes all count bytes to a descriptor; false when it refused them.
bool WriteDescriptor(int fd, const void* bytes, std::size_t count);

// Creates a new file for writing: never an existing name, never through a symbolic link.
// Returns the descriptor, or -1 with errno set (EEXIST when the name is taken).
int CreateExclusive(const FileAt& file, mode_t mode);

// Opens an existing file for writing in place, never through a symbolic link at the name,
// and truncates it only when it is the expected file; a pipe or socket is refused rather
// than waited on. nullptr on failure, with *otherFile true when a link or another file
// than the expected one stands at the name.
std::FILE* OpenInPlace(const FileAt& file, const FileIdentity& expected, bool* otherFile);

// Gives the file at `to` every extended attribute of the file at `from` (its access control
// list among them); false when one of them could not be read or set. A file system with
// no extended attributes has none to give.
bool CopyAttributes(int from, int to);

}  // namespace platform
