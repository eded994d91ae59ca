// Writing the word list so that it replaces OutFile whole or not at all. The lines go to
// a new file beside OutFile, created exclusively under a short name of its own, with
// OutFile's permissions, owner and group (a new OutFile gets the usual ones); only when
// that file is complete, written and closed without error is it renamed over OutFile. On
// any failure, and on SIGINT, SIGTERM or SIGHUP, it is removed and OutFile stays as it was.
//
// Through a symbolic link the list goes beside the link's final target and replaces the
// target, so the link stays. OutFile is written in place instead, with every write still
// checked, when it is a device, when it has other hard links (which a new file would cut
// off), when its directory takes no new file but OutFile itself is writable, or when it
// belongs to another user whom the new file could not be given to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

enum class OutFileUse : std::uint8_t {
  Usable,
  PipeOrSocket,  // a pipe or socket never holds a word list
  IsRunLog,      // the same file as the open run log, by any path or link
};

// Tells whether OutFile may receive the word list, before anything is written; with no
// run log given, only whether it is a pipe or socket.
OutFileUse CheckOutFile(const char* path, std::FILE* runLog);


struct ReplacedFile {
  std::FILE* Stream = nullptr;  // receives the lines
  std::string Target;           // the file that is replaced (a link's target)
  std::string Temporary;        // the new file beside it; empty when written in place
};

// The characters of a temporary file's name: a fixed start, then eight of 0-9 and a-z.
inline constexpr const char* TemporaryPrefix = ".quorvick-";

// Opens the stream for the word list; false when no file can be had for it.
bool BeginReplacement(const char* outFile, ReplacedFile& file);

// Closes the stream and puts the new file in OutFile's place; false when a write, the
// close or the rename failed (the new file is then removed).
bool FinishReplacement(ReplacedFile& file);

// Closes the stream and removes the new file: the list is not wanted after all.
void AbandonReplacement(ReplacedFile& file);

// Test builds: the names tried are those of this number and its successors, in place
// of random ones, so that a test knows every name the temporary file could take.
void SetTemporaryNameSeed(std::uint64_t seed);

// The name tried for a number: TemporaryPrefix and the number's last eight base-36 digits.
std::string TemporaryName(std::uint64_t number);

}  // namespace platform
