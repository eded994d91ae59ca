// The reader of a compressed text file, whatever its form: it takes the form's decoders
// from the table of forms (FormTable.h) and never names a form or a library. Each decoder
// streams: it takes the file's bytes through an input buffer of its own and delivers the
// text in the pieces its caller asks for, so its memory is that buffer and the form's
// window whatever the size of the file (a small gzip file of one member is the exception:
// it is inflated whole, in memory bounded by fixed limits). Concatenated members (gzip,
// lzip), frames (zstd, LZ4), streams (xz, bzip2) are read to the end; anything after a
// member that is not another member of the same form is damage. A large file
// (LargeFileBytes) is decoded on a thread of its own (DecodeThread.h) or, for a form with
// units, by its units side by side (UnitPipeline.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/FormTable.h"
#include "collect/text/TextLease.h"
#include "collect/text/TextTypes.h"

namespace collect {

struct TextDecoder;  // the state of the decoder of a compressed form

// A decoder for a file of the form and of `diskSize` bytes, to read from its first byte;
// nullptr for a form this build lacks, and when memory is refused (*failure set as the
// form reported it: MemoryRefused, or a memory limit).
TextDecoder* CreateDecoder(TextForm form, std::uint64_t diskSize, TextFailure* failure);

// Delivers up to `count` bytes of text into `buffer`, reading the file's descriptor from
// its position as needed, and returns how many; 0 once the last member has ended and the
// file is at its end. *diskRead is set as TextSource::DiskRead says. On a read error,
// data that is damaged, cut short or followed by anything but another member, or memory
// short, *failure is set and 0 is returned; the decoder then delivers nothing more. A
// file read by its units may lend its text into `lease`, when given (TextLease.h).
std::size_t DecodeText(TextDecoder& decoder, int fd, unsigned char* buffer, std::size_t count, std::uint64_t* diskRead,
                       TextFailure* failure, TextLease* lease = nullptr);

// Releases the decoder and the library's state; nullptr is allowed.
void ReleaseDecoder(TextDecoder* decoder);

}  // namespace collect
