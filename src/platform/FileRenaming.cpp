/*
 * Replaces or unlinks names relative to open directory descriptors, with one rename that first
 * compares the destination's device and inode.
 */
#include "platform/FileRenaming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/FaultHook.h"

namespace platform {

bool RenameFile(const FileAt& from, const FileAt& to) {
  if (Injected(FileCall::Rename, to.Path.c_str())) return false;
  return renameat(from.Directory, from.Name.c_str(), to.Directory, to.Name.c_str()) == 0;
}

bool RenameOverIfSame(const FileAt& from, const FileAt& to, const FileIdentity& expected, bool* otherFile) {
  if (Injected(FileCall::Rename, to.Path.c_str())) return false;
  struct stat info {};
  // An unknown expected identity matches no file, so whatever stands at `to` refuses the rename;
  // ENOENT lets it proceed, and any other lookup error counts as another file.
  if (fstatat(to.Directory, to.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? !SameFile(info, expected) : errno != ENOENT) {
    *otherFile = true;
    errno = EEXIST;
    return false;
  }
  return renameat(from.Directory, from.Name.c_str(), to.Directory, to.Name.c_str()) == 0;
}

void RemoveFile(const FileAt& file) { unlinkat(file.Directory, file.Name.c_str(), 0); }

}  // namespace platform
