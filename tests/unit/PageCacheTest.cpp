// Telling a read that waits on the disk from one served by the page cache, on a real file
// system: a file just written is cached; once written out and dropped from the cache, its
// bytes are not (where the file system lets its pages go at all).
#include "platform/FileAccess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

TEST(PageCache, ABytesPlaceInTheCacheIsTold) {
  char path[] = "/var/tmp/quorvick-cache-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const std::string bytes(1 << 20, 'w');
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(platform::InPageCache(fd, 0));
  EXPECT_TRUE(platform::InPageCache(fd, bytes.size() - 1));
  ASSERT_EQ(fdatasync(fd), 0);
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  const bool dropped = !platform::InPageCache(fd, 1 << 19);
  if (dropped) {
    // Asked for again, the bytes come back into the cache.
    platform::AdviseWillNeed(fd, 0, 0);
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
      back = platform::InPageCache(fd, 1 << 19);
      if (!back) usleep(5000);
    }
    EXPECT_TRUE(back);
  }
  close(fd);
  if (!dropped) GTEST_SKIP() << "this file system keeps the file's pages cached";
}

// A file's first bytes, as the form is told from them: the same bytes whether they come
// from the cache or the disk, and whether they waited is told (short files too).
TEST(PageCache, FirstBytesTellWhetherTheyWaitedOnTheDisk) {
  for (const std::size_t size : {std::size_t{3}, std::size_t{6}, std::size_t{1} << 16}) {
    char path[] = "/var/tmp/quorvick-start-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    std::string bytes(size, 'a');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    unsigned char head[6] = {};
    bool waited = true;
    const std::ptrdiff_t want = static_cast<std::ptrdiff_t>(std::min<std::size_t>(size, sizeof head));
    ASSERT_EQ(platform::ReadStart(fd, head, sizeof head, &waited), want) << size;
    EXPECT_FALSE(waited) << size;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), want), bytes.substr(0, want));
    ASSERT_EQ(fdatasync(fd), 0);
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    const bool dropped = !platform::InPageCache(fd, 0);
    std::memset(head, 0, sizeof head);
    ASSERT_EQ(platform::ReadStart(fd, head, sizeof head, &waited), want) << size;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), want), bytes.substr(0, want));
    // A short file is read again in full; whether that one waited is not told.
    if (dropped && want == static_cast<std::ptrdiff_t>(sizeof head)) {
      EXPECT_TRUE(waited) << size;
    }
    // Read once, they are cached, and the descriptor's position is where it was.
    ASSERT_EQ(platform::ReadStart(fd, head, sizeof head, &waited), want) << size;
    EXPECT_FALSE(waited) << size;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(size));
    close(fd);
  }
}

TEST(PageCache, AnythingButAFileIsNeverSaidToWait) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_TRUE(platform::InPageCache(pipeEnds[0], 0));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_TRUE(platform::InPageCache(-1, 0));
}

}  // namespace
