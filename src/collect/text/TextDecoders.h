// The decoders of the compressed forms a listed text file may come in: gzip, zstd, xz and
// bzip2. A form is recognised by the magic number at the start of the file, never by its
// name. Each decoder streams: it takes the file's bytes through an input buffer of its own
// and delivers the text in the pieces its caller asks for, so its memory is that buffer
// and the form's window whatever the size of the file (a small gzip file of one member is
// the exception: it is inflated whole, in memory bounded by fixed limits). Concatenated members (gzip),
// frames (zstd), streams (xz, bzip2) are read to the end; anything after a member that is
// not another member of the same form is damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "collect/text/TextSource.h"

namespace collect {

// The first bytes that tell a form: bzip2's header of 4 bytes and the 48-bit magic of
// its first block (or of its end) after it.
constexpr std::size_t FormMagicBytes = 10;

// The form of a file that starts with these bytes (FormMagicBytes of them, or the whole
// file when it is shorter); Plain when no form's magic number is there. A zstd file may
// start with a skippable frame. A bzip2 header must be followed by a block's or the
// stream end's magic, as far as the file goes.
TextForm RecogniseForm(const unsigned char* head, std::size_t count);

// The form's name as messages show it: "gzip", "zstd", "xz", "bzip2"; "plain".
const char* FormName(TextForm form);

// The build option that gives the form's decoder: "QUORVICK_GZIP" and so on; "" for Plain.
const char* FormOption(TextForm form);

// Whether this build has the form's decoder; always for Plain.
bool FormBuilt(TextForm form);

// The text positions at which a decoder tells how much of the file it has consumed
// (TextSource::DiskRead): every multiple of this, and the end.
constexpr std::size_t DecodedMarkBytes = std::size_t{1} << 16;

// A decoder for a file of the form and of `diskSize` bytes, to read from its first byte;
// nullptr for Plain, a form this build lacks, or when memory is short.
TextDecoder* CreateDecoder(TextForm form, std::uint64_t diskSize);

// Delivers up to `count` bytes of text into `buffer`, reading the file's descriptor from
// its position as needed, and returns how many; 0 once the last member has ended and the
// file is at its end. *diskRead is set as TextSource::DiskRead says. On a read error,
// data that is damaged, cut short or followed by anything but another member, or memory
// short, *failure is set and 0 is returned; the decoder then delivers nothing more.
std::size_t DecodeText(TextDecoder& decoder, int fd, unsigned char* buffer, std::size_t count, std::uint64_t* diskRead,
                       TextFailure* failure);

// Releases the decoder and the library's state; nullptr is allowed.
void ReleaseDecoder(TextDecoder* decoder);

}  // namespace collect
