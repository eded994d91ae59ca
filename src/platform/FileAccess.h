// The few file operations that can fail, in one place: opening, measuring, reading whole
// runs of bytes, writing, finishing a written stream, renaming. Every other part goes
// through these, so a test build can make any of them fail (see FaultHook).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Opens a path for binary reading; nullptr when it cannot be opened or is not a regular
// file (a directory opens on some systems but yields no bytes). A pipe is never waited on.
std::FILE* OpenForReading(const char* path);

// Opens a word list for reading back: a regular file or a device, never a directory, a
// pipe or a socket (and a pipe is never waited on); nullptr otherwise.
std::FILE* OpenListForReading(const char* path);

// Opens a stream with the given mode; nullptr on failure.
std::FILE* OpenStream(const char* path, const char* mode);

// True when the path names a regular file (false for a device, a directory, a missing path).
bool IsRegularFile(const char* path);

// Opens a regular file for reading with no stream over it and measures it: two system
// calls. Returns the descriptor and sets *size, or -1 when the path cannot be opened or is
// not a regular file. A pipe is never waited on.
int OpenMeasured(const char* path, std::uint64_t* size);

// Reads exactly count bytes from the descriptor's position; false when fewer arrive.
bool ReadDescriptor(int fd, void* buffer, std::size_t count);

// Reads exactly count bytes from the given offset, leaving the descriptor's position as it
// is (so several threads may read one file at once); false when fewer arrive.
bool ReadDescriptorAt(int fd, void* buffer, std::size_t count, std::uint64_t offset);

// Reads from the descriptor's position until count bytes or its end, whichever comes
// first, and returns how many; -1 on a read failure.
std::ptrdiff_t ReadToEnd(int fd, void* buffer, std::size_t count);

// Closes a descriptor opened for reading.
void CloseDescriptor(int fd);

// The size of an open stream, with a 64-bit position; leaves it at its start.
// False when the stream cannot be positioned.
bool MeasureStream(std::FILE* stream, std::uint64_t* size);

// Reads exactly count bytes; false when fewer arrive.
bool ReadExactly(std::FILE* stream, void* buffer, std::size_t count);

// Hands count bytes to a written stream; false when the stream refused them.
bool WriteBytes(std::FILE* stream, const void* bytes, std::size_t count);

// Flushes a written stream and tells whether every write to it succeeded.
bool WritesSucceeded(std::FILE* stream);

// Closes a written stream; false when any write, the flush or the close failed.
bool CloseWritten(std::FILE* stream);

// Creates a new file for writing: never an existing name, never through a symbolic link.
// Returns the descriptor, or -1 with errno set (EEXIST when the name is taken).
int CreateExclusive(const char* path, mode_t mode);

// Opens an existing file for writing in place, truncated; a pipe or socket that took its
// place is refused rather than waited on. Returns the stream, or nullptr.
std::FILE* OpenInPlace(const char* path);

// Renames from over to; false with errno set on failure.
bool RenameFile(const char* from, const char* to);

// The calls a test build can make fail. Thread stands for starting a helper thread,
// which the program can always do without.
enum class FileCall : std::uint8_t { Open, Read, Write, Flush, Close, Rename, Thread };

// Asked before each such call when set; true makes the call fail as the system would.
// The program itself never sets it; a test build of it does, before the run.
using FaultHook = bool (*)(FileCall call);
void SetFaultHook(FaultHook hook);

// True when the test build refuses the next helper thread; the caller then does without.
bool ThreadRefused();

// Reads from the descriptor's position until count bytes or its end, as ReadToEnd does,
// as one read the fault hook can fail; -1 on a failure. A decoder's reads of its file.
std::ptrdiff_t ReadPiece(int fd, void* buffer, std::size_t count);

// Reads the first bytes of a file, up to count of them or its end, and returns how many
// (-1 on a failure), leaving the descriptor's position as it is: the bytes that tell a
// file's form, read again with its text (so no fault of the hook falls on them).
std::ptrdiff_t ReadStart(int fd, void* buffer, std::size_t count);

}  // namespace platform
