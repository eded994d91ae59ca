// parallel_read: reads every file of a list whole, with N threads, and prints
// the bytes read. The floor for a scan of a tree of small files: what a plain
// parallel read of the same files costs, from the page cache or from disk.
//
//   parallel_read LIST [THREADS]      (THREADS default 32)
//
// LIST names one file a line (LF ends a line, a CR before it is dropped, empty
// lines are skipped). Each thread takes the next path and reads the file into
// its own buffer, grown to the largest file it has seen. A file that cannot be
// opened or read ends the program with status 1 after the others are read.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "path_list.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: parallel_read LIST [THREADS]\n");
        return 2;
    }
    long threads = 32;
    if (argc == 3) {
        char* end = nullptr;
        threads = std::strtol(argv[2], &end, 10);
        if (*end != '\0' || threads < 1 || threads > 4096) {
            std::fprintf(stderr, "parallel_read: THREADS must be 1 to 4096\n");
            return 2;
        }
    }
    std::vector<std::string> paths;
    if (!ReadPathList(argv[1], paths)) {
        std::fprintf(stderr, "parallel_read: can't open %s\n", argv[1]);
        return 1;
    }
    std::atomic<size_t> next{0};
    std::atomic<unsigned long long> total{0};
    std::atomic<int> failures{0};
    auto work = [&] {
        std::vector<char> buffer(1 << 20);
        unsigned long long mine = 0;
        for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
            int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                std::fprintf(stderr, "parallel_read: can't open %s: %s\n", paths[i].c_str(), std::strerror(errno));
                failures.fetch_add(1);
                continue;
            }
            size_t have = 0;
            for (;;) {
                if (have == buffer.size()) buffer.resize(buffer.size() * 2);
                ssize_t n = ::read(fd, buffer.data() + have, buffer.size() - have);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    std::fprintf(stderr, "parallel_read: can't read %s: %s\n", paths[i].c_str(), std::strerror(errno));
                    failures.fetch_add(1);
                    break;
                }
                if (n == 0) break;
                have += static_cast<size_t>(n);
            }
            ::close(fd);
            mine += have;
        }
        total.fetch_add(mine);
    };
    std::vector<std::thread> pool;
    for (long t = 0; t < threads; ++t) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    std::printf("%llu\n", total.load());
    return failures.load() == 0 ? 0 : 1;
}
