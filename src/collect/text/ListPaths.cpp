#include "collect/text/ListPaths.h"

#include <algorithm>

#include "platform/FileAccess.h"

namespace collect {

bool NextListPath(ListPaths& list, std::string& path) {
  if (list.Ended) return false;
  path.clear();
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
    const unsigned char c = list.Bytes[list.At++];
    if (c == '\n') {
      if (!path.empty()) break;
    } else if (c != '\r') {
      path.push_back(static_cast<char>(c));
    }
  }
  if (path.empty()) {
    list.Ended = true;
    return false;
  }
  return true;
}

}  // namespace collect
