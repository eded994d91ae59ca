// Which file OutFile is: the checks made before anything is written, and the one
// resolution of its symbolic links into a directory held open and a name in it, on which
// both phases work from then on (no path is looked up again, so no link planted later
// between a check and an open is followed).
//
// No link is followed that the kernel itself would refuse to follow for the program: in
// a sticky directory that everyone may write (as /tmp is), a link that belongs neither to
// the directory's owner nor to the program's user is refused, as fs.protected_symlinks
// refuses it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "platform/FileAt.h"

namespace platform {

enum class OutFileUse : std::uint8_t {
  Usable,
  PipeOrSocket,  // a pipe or socket never holds a word list
  IsRunLog,      // the same file as the open run log, by any path or link
  IsStandardStream,  // names a descriptor (/dev/stdout, /proc/self/fd/1), or is the file
                     // that standard output or standard error goes to
};

// Tells whether OutFile may receive the word list, before anything is written; with no
// run log given, only whether it is a pipe, a socket or a standard stream. Given the place
// FindOutFile found, the file looked at is the one at that place.
OutFileUse CheckOutFile(const char* path, const FileAt* place, std::FILE* runLog);

// Resolves OutFile's chain of links once and holds the directory of its final file open
// in *place (Path is that file's path as the chain gives it). False, with nothing held,
// when no list can ever be written there: a link that may not be followed, a directory
// that is missing or cannot be searched, OutFile a directory or a file the user may not
// write, or a missing OutFile whose directory takes no new file (a read-only or virtual
// file system such as /proc, or no permission to create in it). That last is tried with a
// file that has no name, or one removed at once. A directory that is merely full is no
// reason: it may have room by the end of the scan.
bool FindOutFile(const char* outFile, FileAt* place);

// Closes the directory that FindOutFile held.
void ReleaseOutFile(FileAt& place);

// True when the file at the name, seen as `info`, is the root of a mount of its own (a
// file bind-mounted over another, as containers do): a rename cannot put another there.
bool MountedOver(const FileAt& file, const struct stat& info);

}  // namespace platform
