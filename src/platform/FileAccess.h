// The few file operations that can fail, in one place: opening, measuring, reading whole
// runs of bytes, writing, finishing a written stream, renaming. Every other part goes
// through these, so a test build can make any of them fail (see FaultHook), naming the
// file it fails by the path the program opened it under.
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

// Asks the kernel to start reading count bytes at offset into the page cache, without
// waiting for them (0: to the file's end); a hint, whose failure changes nothing.
void AdviseWillNeed(int fd, std::uint64_t offset, std::uint64_t count);

// False when the byte at offset is known not to be in the page cache, so that reading it
// waits on the disk (a read that may not wait is refused); true when it is, or when the
// kernel or file system cannot tell.
bool InPageCache(int fd, std::uint64_t offset);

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

// Standard descriptors 0, 1 and 2 that are closed when the program starts are opened on
// /dev/null, so that no file the program opens later takes their place. Called first
// thing in main, before any other file is opened.
void SettleStandardDescriptors();

// True when descriptor 0 was closed at the start (it now reads /dev/null).
bool StandardInputWasClosed();

// Opens a file that is not regular (a pipe, a FIFO, a character device) for reading to
// its end; -1 for a directory or what cannot be opened. Closed with CloseDescriptor.
int OpenStreamForReading(const char* path);

// Creates an unnamed file for reading and writing in the directory, which nothing else
// can open and which goes away when it is closed; -1 when none can be made there.
int CreateAnonymous(const char* directory);

// Writes all count bytes to a descriptor; false when it refused them.
bool WriteDescriptor(int fd, const void* bytes, std::size_t count);

// A stream over a descriptor opened here, for reading from its start; nullptr (and the
// descriptor closed) on failure.
std::FILE* StreamFromDescriptor(int fd);

// Closes a stream opened for reading.
void CloseStream(std::FILE* stream);

// Which file a descriptor is: its device and inode.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool Known = false;
};
FileIdentity IdentityOf(int fd);

// Opens a written word list for reading it back: the path's last component is never
// followed if it is a symbolic link (errno ELOOP), and the file must be a regular file or
// a device; *identity tells which file was opened. nullptr on failure, errno set.
std::FILE* OpenWrittenForReading(const char* path, FileIdentity* identity);

// Opens a file to look at it (its identity, its attributes), without following a
// symbolic link at its last component and without waiting on a pipe; -1 on failure.
int OpenToInspect(const char* path);

// Opens an existing file for writing in place, not following a symbolic link at its last
// component, and truncates it only when it is the expected file; nullptr otherwise, with
// *otherFile true when another file stands at the path.
std::FILE* OpenInPlaceIfSame(const char* path, const FileIdentity& expected, bool* otherFile);

// Renames from over to when the file at `to` is still the expected one (or `to` names
// nothing and nothing was expected); false otherwise, *otherFile true when another file
// stood at `to`.
bool RenameOverIfSame(const char* from, const char* to, const FileIdentity& expected, bool* otherFile);

// Gives the file at `to` every extended attribute of the file at `from` (its access control
// list among them); false when one of them could not be read or set. A file system with
// no extended attributes has none to give.
bool CopyAttributes(int from, int to);

// The calls a test build can make fail. Thread stands for starting a helper thread,
// which the program can always do without; Attribute for carrying extended attributes
// over to a new file.
enum class FileCall : std::uint8_t { Open, Read, Write, Flush, Close, Rename, Thread, Attribute };

// Asked before each such call when set, with the path the file was opened under (the
// destination of a rename), or nullptr where there is none (a thread, a descriptor the
// program did not open by a name); true makes the call fail as the system would.
// The program itself never sets it; a test build of it does, before the run.
using FaultHook = bool (*)(FileCall call, const char* path);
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
