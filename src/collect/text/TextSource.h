// One listed text file as the scan reads it: opened and measured, its text delivered
// front to back in pieces of the reader's choosing, closed. A plain file delivers its
// bytes; a compressed file (recognised by its first bytes, never by its name) delivers
// its decompressed text. This is the only place where the scan touches a text file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "collect/text/TextLease.h"
#include "collect/text/TextTypes.h"

namespace collect {

enum class SourceOpened : std::uint8_t {
  Opened,        // ready to read
  CannotOpen,    // missing, not a regular file, or cannot be measured
  FormNotBuilt,  // compressed in a form this build has no decoder for
};

struct TextDecoder;  // the state of the decoder of a compressed form

// Owned by the thread that opened it until it is closed; nothing in it is shared.
// A plain file is read straight from its descriptor, so opening, measuring, telling its form,
// reading and closing a small one take five system calls (twelve through a stream, with its
// seeks and flag changes); a compressed file's decoder reads the same descriptor.
struct TextSource {
  int Fd = -1;                      // -1 when the source holds no file
  TextForm Form = TextForm::Plain;
  std::uint64_t DiskSize = 0;       // bytes of the file on disk, measured at open
  // A plain file: bytes taken from the file so far. A compressed file: the bytes its
  // decoder had consumed when it had produced the text up to the last multiple of 64 KiB
  // delivered (DecodedMarkBytes), all of them once the text has ended; so the figure at the
  // end of each of the scan's chunks is the same in every run, whatever thread decodes.
  std::uint64_t DiskRead = 0;
  std::uint64_t TextRead = 0;       // bytes of text delivered so far
  TextDecoder* Decoder = nullptr;   // null for a plain file, and a decoder refused at open
  bool WaitedOnDisk = false;        // its first bytes, read at open, came from the disk
  // Why the last read failed; kept when the source is closed. A compressed file whose
  // decoder was refused memory when it was made opens with it set, and fails at its first
  // read, as it would have a step later.
  TextFailure Failure;
};

// Opens and measures a listed path. On anything but Opened the source holds nothing.
SourceOpened OpenTextSource(const char* path, TextSource& source);

// Delivers up to `count` bytes of text into `buffer` and returns how many; 0 at the end of
// the text. A plain file of measured size N delivers exactly N bytes (bytes added after it
// was measured are not read); one measured as 0 bytes (a file of /proc) is read to its end.
// On a read failure, a file shorter than measured, compressed data that is damaged or
// cut short, or a decoder short of memory, *failed is set, source.Failure says why, and 0
// is returned. With a `lease`, the text of a file read by its units may be lent into it
// rather than copied (TextLease.h): the bytes in `buffer` are then there once it ends.
std::size_t ReadTextSource(TextSource& source, unsigned char* buffer, std::size_t count, bool* failed,
                           TextLease* lease = nullptr);

// Closes the file and releases the decoder; safe on a source that holds nothing.
void CloseTextSource(TextSource& source);

// The descriptors of listed files open at this moment, over every thread: each one that
// OpenTextSource opened, until CloseTextSource or CloseSourceDescriptor closes it.
std::uint64_t OpenSourceDescriptors();

// Closes a descriptor taken over from a source (a file read in chunks on many threads).
void CloseSourceDescriptor(int fd);

// The message of a source that failed, for the listed path: "Can't read file", and for
// a memory limit or refusal or a window too large, what it was.
void PrintSourceFailure(std::FILE* console, const char* path, const TextFailure& failure);

// Whether a large compressed file may be decoded on a thread of its own, a few pieces
// ahead of its reader (DecodeThread.h); allowed until said otherwise. A run on one CPU
// runs on one thread, and says so before its scan.
void AllowDecodeThreads(bool allowed);

}  // namespace collect
