// join_files: puts the files of a list into one file, for the benchmark that
// feeds the same bytes to Quorvick as a tree of files and as one file.
//
//   join_files LISTFILE OUTFILE
//
// LISTFILE names one path a line.  OUTFILE gets each file's bytes in list
// order, each followed by one line feed, so that no word runs from the end of
// one file into the start of the next: the one file has the same words as the
// tree.  A file that cannot be read is an error.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: join_files LISTFILE OUTFILE\n");
        return 2;
    }
    std::FILE* list = std::fopen(argv[1], "rb");
    if (!list) {
        std::perror(argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<char> buf(1 << 20);
    std::string path;
    std::uint64_t files = 0, bytes = 0;
    int c;
    for (;;) {
        c = std::fgetc(list);
        if (c != EOF && c != '\n') {
            path.push_back(static_cast<char>(c));
            continue;
        }
        if (!path.empty()) {
            std::FILE* in = std::fopen(path.c_str(), "rb");
            if (!in) {
                std::perror(path.c_str());
                return 1;
            }
            std::size_t got;
            while ((got = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
                if (std::fwrite(buf.data(), 1, got, out) != got) {
                    std::perror(argv[2]);
                    return 1;
                }
                bytes += got;
            }
            if (std::ferror(in)) {
                std::perror(path.c_str());
                return 1;
            }
            std::fclose(in);
            if (std::fputc('\n', out) == EOF) {
                std::perror(argv[2]);
                return 1;
            }
            ++files;
            path.clear();
        }
        if (c == EOF) break;
    }
    if (std::ferror(list) || std::fclose(out) != 0) {
        std::perror("join_files");
        return 1;
    }
    std::fclose(list);
    std::fprintf(stderr, "join_files: %llu files, %llu bytes and %llu line feeds\n",
                 static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(files));
    return 0;
}
