#include "collect/text/ListPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every path the list's bytes give, read through a file as the scan reads it.
std::vector<std::string> PathsOf(const std::string& bytes) {
  std::FILE* const file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  auto list = std::make_unique<collect::ListPaths>();
  list->File = file;
  list->Size = bytes.size();
  std::vector<std::string> paths;
  std::string path;
  while (collect::NextListPath(*list, path)) paths.push_back(path);
  EXPECT_FALSE(list->Failed);
  EXPECT_FALSE(collect::NextListPath(*list, path));  // the end stays the end
  std::fclose(file);
  return paths;
}

TEST(ListPaths, LinesBecomePathsExactlyAsWritten) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Paths;
  };
  const Case cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a", {"a"}},                                   // a last line without LF
      {"a\nb", {"a", "b"}},
      {"\n\n a \n\n", {" a "}},                       // empty lines skipped, blanks kept
      {"a\r\nb\r\n", {"a", "b"}},
      {"\ra\rb\r\r\n\r\n\r", {"ab"}},                 // CR dropped wherever it stands
      // Up to the first NUL, which names no file: the rest of the line is not kept.
      {std::string("x\0y\n", 4), {std::string("x\0", 2)}},
      {std::string("\0\r\0\nz", 5), {std::string("\0", 1), "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PathsOf(c.Bytes), c.Paths) << c.Bytes;
}

// The list is read 64 KiB at a time: a path, a CR or an LF at either side of each
// boundary is parsed as anywhere else.
TEST(ListPaths, PiecesOfTheListDoNotCutPaths) {
  for (const std::size_t shift : {0, 1, 2, 3}) {
    const std::string filler(collect::ListChunkBytes - 3 - shift, 'f');
    const std::string bytes = filler + "\nabc\r\ndef\n" + std::string(collect::ListChunkBytes, 'g') + "\r";
    EXPECT_EQ(PathsOf(bytes), (std::vector<std::string>{filler, "abc", "def", std::string(collect::ListChunkBytes, 'g')}))
        << shift;
  }
}

}  // namespace
