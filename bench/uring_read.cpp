// uring_read: reads every file of a list whole through one io_uring, and prints the
// bytes read, as parallel_read does with threads: the opens, the reads and the closes
// are all operations of the ring, DEPTH files in flight. A measurement of what one
// ring gives on a cold tree of small files, beside parallel_read.
//
//   uring_read LIST [DEPTH] [async]      (DEPTH default 64)
//
// `async` has the kernel run every operation on its own worker threads (IOSQE_ASYNC)
// rather than first trying it on the submitting thread. Built by hand, as Debian's
// liburing-dev allows: g++ -O2 -std=c++20 bench/uring_read.cpp -o uring_read -luring
// LIST is read as parallel_read reads it. A file that cannot be opened or read ends the
// program with status 1 after the others are read.
#include <fcntl.h>
#include <liburing.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "path_list.h"

namespace {

enum Step : std::uint64_t { Open = 0, Read = 1, Close = 2 };

struct Slot {
    int fd = -1;
    std::size_t file = 0;
    std::size_t have = 0;
    std::vector<char> buffer;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: uring_read LIST [DEPTH] [async]\n");
        return 2;
    }
    const long depth = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 64;
    const bool async = argc == 4 && std::strcmp(argv[3], "async") == 0;
    if (depth < 1 || depth > 4096) {
        std::fprintf(stderr, "uring_read: DEPTH must be 1 to 4096\n");
        return 2;
    }
    std::vector<std::string> paths;
    if (!ReadPathList(argv[1], paths)) {
        std::fprintf(stderr, "uring_read: can't open %s\n", argv[1]);
        return 1;
    }
    io_uring ring;
    const int made = io_uring_queue_init(static_cast<unsigned>(depth) * 2, &ring, 0);
    if (made < 0) {
        std::fprintf(stderr, "uring_read: io_uring_queue_init: %s\n", std::strerror(-made));
        return 1;
    }
    std::vector<Slot> slots(static_cast<std::size_t>(depth));
    std::size_t next = 0, done = 0;
    unsigned long long total = 0;
    int failures = 0;
    auto queue = [&](io_uring_sqe* sqe, std::size_t slot, Step step) {
        if (async) io_uring_sqe_set_flags(sqe, IOSQE_ASYNC);
        io_uring_sqe_set_data64(sqe, (static_cast<std::uint64_t>(slot) << 2) | step);
    };
    auto open = [&](std::size_t s) {
        Slot& slot = slots[s];
        slot.file = next++;
        slot.have = 0;
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_openat(sqe, AT_FDCWD, paths[slot.file].c_str(), O_RDONLY | O_CLOEXEC, 0);
        queue(sqe, s, Open);
    };
    auto read = [&](std::size_t s) {
        Slot& slot = slots[s];
        if (slot.buffer.size() - slot.have < (1u << 16)) slot.buffer.resize(slot.buffer.size() * 2);
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_read(sqe, slot.fd, slot.buffer.data() + slot.have, static_cast<unsigned>(slot.buffer.size() - slot.have),
                           slot.have);
        queue(sqe, s, Read);
    };
    auto close = [&](std::size_t s) {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_close(sqe, slots[s].fd);
        queue(sqe, s, Close);
    };
    for (std::size_t s = 0; s < slots.size(); ++s) {
        slots[s].buffer.resize(1 << 18);
        if (next < paths.size()) open(s);
    }
    while (done < paths.size()) {
        io_uring_submit_and_wait(&ring, 1);
        io_uring_cqe* cqe;
        unsigned head, seen = 0;
        io_uring_for_each_cqe(&ring, head, cqe) {
            ++seen;
            const std::size_t s = cqe->user_data >> 2;
            const int result = cqe->res;
            Slot& slot = slots[s];
            switch (cqe->user_data & 3) {
                case Open:
                    if (result >= 0) {
                        slot.fd = result;
                        read(s);
                        break;
                    }
                    std::fprintf(stderr, "uring_read: can't open %s: %s\n", paths[slot.file].c_str(), std::strerror(-result));
                    ++failures;
                    ++done;
                    if (next < paths.size()) open(s);
                    break;
                case Read:
                    if (result > 0) {
                        slot.have += static_cast<std::size_t>(result);
                        read(s);
                        break;
                    }
                    if (result < 0) {
                        std::fprintf(stderr, "uring_read: can't read %s: %s\n", paths[slot.file].c_str(), std::strerror(-result));
                        ++failures;
                    } else {
                        total += slot.have;
                    }
                    close(s);
                    break;
                default:
                    ++done;
                    if (next < paths.size()) open(s);
            }
        }
        io_uring_cq_advance(&ring, seen);
    }
    io_uring_queue_exit(&ring);
    std::printf("%llu\n", total);
    return failures == 0 ? 0 : 1;
}
