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

// The longest magic number of the forms.
constexpr std::size_t FormMagicBytes = 6;

// The form of a file that starts with these bytes; Plain when no form's magic number is
// there in full.
TextForm RecogniseForm(const unsigned char* head, std::size_t count);

// The form's name as messages show it: "gzip", "zstd", "xz", "bzip2"; "plain".
const char* FormName(TextForm form);

// The build option that gives the form's decoder: "QUORVICK_GZIP" and so on; "" for Plain.
const char* FormOption(TextForm form);

// Whether this build has the form's decoder; always for Plain.
bool FormBuilt(TextForm form);

// A decoder for a file of the form and of `diskSize` bytes, to read from its first byte;
// nullptr for Plain, a form this build lacks, or when memory is short.
TextDecoder* CreateDecoder(TextForm form, std::uint64_t diskSize);

// Delivers up to `count` bytes of text into `buffer`, reading the file as needed, and
// returns how many; 0 once the last member has ended and the file is at its end. Every
// byte taken from the file is added to *diskRead. On a read error, data that is damaged,
// cut short or followed by anything but another member, *failed is set and 0 is returned;
// the decoder then delivers nothing more.
std::size_t DecodeText(TextDecoder& decoder, std::FILE* file, unsigned char* buffer, std::size_t count,
                       std::uint64_t* diskRead, bool* failed);

// Releases the decoder and the library's state; nullptr is allowed.
void ReleaseDecoder(TextDecoder* decoder);

}  // namespace collect
