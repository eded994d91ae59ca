// Writing the word list so that it replaces OutFile whole or not at all. The lines go to
// a new file beside OutFile, created exclusively under a short name of its own, with
// OutFile's permissions, owner and group (a new OutFile gets the usual ones); only when
// that file is complete, written and closed without error is it renamed over OutFile. On
// any failure, and on SIGINT, SIGTERM or SIGHUP, it is removed and OutFile stays as it was.
//
// Through a symbolic link the list goes beside the link's final target and replaces the
// target, so the link stays. OutFile is written in place instead, with every write still
// checked, when it is a device, when it has other hard links (which a new file would cut
// off), when it is a mount of its own (a file bind-mounted over another, which no rename
// can replace), when its directory takes no new file but OutFile itself is writable, or
// when it belongs to another user whom the new file could not be given to, or when it has
// an extended attribute (an access control list, say) that the new file could not be given.
//
// OutFile's links are resolved once, before the scan (platform/OutFilePlace.h); both
// phases then work on the name in the directory that resolution holds open. What is
// found there is checked, and what is opened is compared with what was checked before
// a byte is cut or written: a link or another file that took the place in between is a
// refusal, never a reason to write in place.
//
// Phase two works on the file phase one wrote, not on whatever stands at the name by
// then: phase one keeps the identity of the file it wrote, and phase two checks it when
// it opens the list to read it back and again when it puts the sorted list in its place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/FileAt.h"
#include "platform/OutFilePlace.h"

namespace platform {

// Starts the pages of a new file on their way to the disk while it is still written
// (WritebackAhead, in ReplacedFile.cpp).
struct WritebackAhead;

struct ReplacedFile {
  std::FILE* Stream = nullptr;  // receives the lines
  WritebackAhead* Writeback = nullptr;  // a new file's writeback helper, while it runs
  FileAt Target;                // the file that is replaced (a link's target); its directory
                                // is the caller's, held open while the file is used
  FileAt Temporary;             // the new file beside it; no name when written in place
  FileIdentity Expected;        // phase two: the file that must still stand at Target
  FileIdentity Written;         // the file the lines went to, once finished
  bool OtherFile = false;       // another file stood at Target: it was left as it is
};

// The characters of a temporary file's name: a fixed start, then eight of 0-9 and a-z.
inline constexpr const char* TemporaryPrefix = ".quorvick-";

// Opens the stream for the word list at the place OutFile was found (FindOutFile); false
// when no file can be had for it, a link or another file that took the place of the one
// checked included.
bool BeginReplacement(const FileAt& place, ReplacedFile& file);

// Phase two: opens the stream for the sorted list, which replaces the file phase one
// wrote at `place`. False when no file can be had for it, with OtherFile set when another
// file stands there by now.
bool BeginRewrite(const FileAt& place, const FileIdentity& written, ReplacedFile& file);

// Closes the stream and puts the new file in OutFile's place; false when a write, the
// close or the rename failed (the new file is then removed), or when in phase two
// another file took the place of the one to be replaced (OtherFile set). Written tells
// which file the lines went to.
bool FinishReplacement(ReplacedFile& file);

// Closes the stream and removes the new file: the list is not wanted after all.
void AbandonReplacement(ReplacedFile& file);

// Test builds: the names tried are those of this number and its successors, in place
// of random ones, so that a test knows every name the temporary file could take.
void SetTemporaryNameSeed(std::uint64_t seed);

// The name tried for a number: TemporaryPrefix and the number's last eight base-36 digits.
std::string TemporaryName(std::uint64_t number);

}  // namespace platform
