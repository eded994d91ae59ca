// Reading the bytes of files the program opened: whole runs of bytes, up to an end, at an
// offset, and hints to the page cache. Each read can be failed by a test build's fault
// hook (platform/FaultHook.h), naming the file by the path it was opened under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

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

// The size of an open stream, with a 64-bit position; leaves it at its start.
// False when the stream cannot be positioned.
bool MeasureStream(std::FILE* stream, std::uint64_t* size);

// Reads exactly count bytes; false when fewer arrive.
bool ReadExactly(std::FILE* stream, void* buffer, std::size_t count);

// Reads from the descriptor's position until count bytes or its end, as ReadToEnd does,
// as one read the fault hook can fail; -1 on a failure. A decoder's reads of its file.
std::ptrdiff_t ReadPiece(int fd, void* buffer, std::size_t count);

// Reads the first bytes of a file, up to count of them or its end, and returns how many
// (-1 on a failure), leaving the descriptor's position as it is: the bytes that tell a
// file's form, read again with its text (so no fault of the hook falls on them).
// *waited tells whether they were not in the page cache, so that the read waited on the
// disk (false where the kernel or file system cannot tell).
std::ptrdiff_t ReadStart(int fd, void* buffer, std::size_t count, bool* waited);

}  // namespace platform
