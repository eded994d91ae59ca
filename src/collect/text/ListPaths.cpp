#include "collect/text/ListPaths.h"

#include <algorithm>
#include <cstring>

#include "platform/FileAccess.h"
#include "shared/CheckedResize.h"

namespace collect {

// A line's bytes are found with memchr and appended a span at a time, CRs left out: the
// list is parsed under the lock of the files ahead, so its time per path is time every
// reading thread waits (a byte at a time it was a tenth of the scan's serial work on the
// 115,980 files of the gcc sources).
bool NextListPath(ListPaths& list, std::string& path) {
  if (list.Ended) return false;
  path.clear();
  bool holdsNul = false;
  for (;;) {
    if (list.At == list.Filled) {
      if (list.Done == list.Size) break;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(list.Size - list.Done, ListChunkBytes));
      if (!platform::ReadExactly(list.File, list.Bytes, want)) {
        list.Failed = true;
        path.clear();
        break;
      }
      list.Done += want;
      list.At = 0;
      list.Filled = want;
    }
    const unsigned char* const begin = list.Bytes + list.At;
    const unsigned char* const end = list.Bytes + list.Filled;
    const auto* const feed = static_cast<const unsigned char*>(std::memchr(begin, '\n', static_cast<std::size_t>(end - begin)));
    const unsigned char* const stop = feed != nullptr ? feed : end;
    for (const unsigned char* from = begin; from < stop;) {
      const auto* cr = static_cast<const unsigned char*>(std::memchr(from, '\r', static_cast<std::size_t>(stop - from)));
      if (cr == nullptr) cr = stop;
      // Past a NUL nothing is kept: the path names no file, whatever follows.
      const auto* const nul =
          holdsNul ? nullptr : static_cast<const unsigned char*>(std::memchr(from, 0, static_cast<std::size_t>(cr - from)));
      const unsigned char* const kept = holdsNul ? from : nul != nullptr ? nul + 1 : cr;
      holdsNul = holdsNul || nul != nullptr;
      if (!shared::CheckedAppend(path, reinterpret_cast<const char*>(from), static_cast<std::size_t>(kept - from))) {
        list.Failed = true;
        list.MemoryRefused = true;
        list.Ended = true;
        path.clear();
        return false;
      }
      from = cr + 1;
    }
    list.At = static_cast<std::size_t>(stop - list.Bytes) + (feed != nullptr ? 1 : 0);
    if (feed != nullptr && !path.empty()) break;
  }
  if (path.empty()) {
    list.Ended = true;
    return false;
  }
  return true;
}

}  // namespace collect
