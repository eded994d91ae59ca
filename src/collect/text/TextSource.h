// One listed text file as the scan reads it: opened and measured, its text delivered
// front to back in pieces of the reader's choosing, closed. A plain file delivers its
// bytes; a compressed file (recognised by its first bytes, never by its name) delivers
// its decompressed text. This is the only place where the scan touches a text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace collect {

enum class TextForm : std::uint8_t { Plain, Gzip, Zstd, Xz, Bzip2 };

enum class SourceOpened : std::uint8_t {
  Opened,        // ready to read
  CannotOpen,    // missing, not a regular file, or cannot be measured
  FormNotBuilt,  // compressed in a form this build has no decoder for
};

struct TextDecoder;  // the state of the decoder of a compressed form

// Owned by the thread that opened it until it is closed; nothing in it is shared.
// A plain file is read straight from its descriptor, so opening, measuring, telling its form,
// reading and closing a small one take five system calls (twelve through a stream, with its
// seeks and flag changes); a compressed file's decoder reads through a stream over the
// same descriptor.
struct TextSource {
  int Fd = -1;                      // -1 when the source holds no file
  std::FILE* Stream = nullptr;      // over Fd, for a compressed file only
  TextForm Form = TextForm::Plain;
  std::uint64_t DiskSize = 0;       // bytes of the file on disk, measured at open
  std::uint64_t DiskRead = 0;       // bytes taken from the file so far
  std::uint64_t TextRead = 0;       // bytes of text delivered so far
  TextDecoder* Decoder = nullptr;   // null for a plain file
};

// Opens and measures a listed path. On anything but Opened the source holds nothing.
SourceOpened OpenTextSource(const char* path, TextSource& source);

// Delivers up to `count` bytes of text into `buffer` and returns how many; 0 at the end of
// the text. A plain file of measured size N delivers exactly N bytes (bytes added after it
// was measured are not read); one measured as 0 bytes (a file of /proc) is read to its end.
// On a read failure, a file shorter than measured, or compressed data that is damaged or
// cut short, *failed is set and 0 is returned.
std::size_t ReadTextSource(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed);

// Closes the file and releases the decoder; safe on a source that holds nothing.
void CloseTextSource(TextSource& source);

}  // namespace collect
