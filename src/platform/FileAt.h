// How the file layer tells files apart: which file a descriptor is (its device and inode),
// and a file known by the directory it stands in, held open, and its name there, so that
// no path is looked up again on the way to it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool Known = false;
};

inline FileIdentity IdentityOfStat(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
}

inline bool SameFile(const struct stat& info, const FileIdentity& expected) {
  return expected.Known && static_cast<std::uint64_t>(info.st_dev) == expected.Device &&
         static_cast<std::uint64_t>(info.st_ino) == expected.Inode;
}

inline FileIdentity IdentityOf(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 ? IdentityOfStat(info) : FileIdentity{};
}

// The directory part of a path, with its slash; empty for a name in the current directory.
inline std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name in a directory the program holds open (whoever made the record closes it), and
// the path the program gives it in messages and to the fault hook.
struct FileAt {
  int Directory = -1;
  std::string Name;  // one component: no slash
  std::string Path;
};

}  // namespace platform
