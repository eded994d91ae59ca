// The few file operations that can fail, in one place: opening, measuring, reading whole
// runs of bytes and finishing a written stream. Every other part goes through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace run {

// Opens a path for binary reading; nullptr when it cannot be opened or is not a regular
// file (a directory opens on some systems but yields no bytes).
std::FILE* OpenForReading(const char* path);

// Opens a stream with the given mode; nullptr on failure.
std::FILE* OpenStream(const char* path, const char* mode);

// True when the path names a regular file (false for a device, a directory, a missing path).
bool IsRegularFile(const char* path);

// The file a path finally names: the path itself, or the target of its symbolic links.
std::string LinkTarget(const char* path);

// The size of an open stream, with a 64-bit position; leaves it at its start.
// False when the stream cannot be positioned.
bool MeasureStream(std::FILE* stream, std::uint64_t* size);

// Reads exactly count bytes; false when fewer arrive.
bool ReadExactly(std::FILE* stream, void* buffer, std::size_t count);

// Flushes a written stream and tells whether every write to it succeeded.
bool WritesSucceeded(std::FILE* stream);

// Closes a written stream; false when any write, the flush or the close failed.
bool CloseWritten(std::FILE* stream);

}  // namespace run
