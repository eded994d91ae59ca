// The ground of text/: the types every decoder, the pipelines and the text sources share,
// and the forms a text file may come in. It includes nothing of the program, so that every
// file of text/ may take these from here without reaching up to the source that opens a
// file (TextSource.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace collect {

// The compressed forms, one line each, in the order their magic tests are tried (the table
// of forms, FormTable.cpp, is made from this list, and each form's record is in a file of
// its own, <Name>Form.cpp). Legacy .lzma has no magic of its own and comes last.
#define QUORVICK_FORM_LIST(FORM) \
  FORM(Gzip)                     \
  FORM(Zstd)                     \
  FORM(Xz)                       \
  FORM(Bzip2)                    \
  FORM(Lzip)                     \
  FORM(Lz4)                      \
  FORM(Lzma)

#define QUORVICK_FORM_ENUMERATOR(name) name,
enum class TextForm : std::uint8_t { Plain, QUORVICK_FORM_LIST(QUORVICK_FORM_ENUMERATOR) };
#undef QUORVICK_FORM_ENUMERATOR

// Why a source failed: a failed read and damaged data give the same message ("Can't read
// file"); a memory limit or refusal, and a window too large, say so.
enum class FailureKind : std::uint8_t {
  None,
  Unreadable,      // a read failed, the file is shorter than measured, or its data is damaged or cut short
  MemoryLimit,     // decoding needs more memory than the form's limit of LimitMiB
  MemoryRefused,   // the system refused the decoder memory
  WindowTooLarge,  // a zstd frame's window of WindowMiB is larger than the limit of LimitMiB
};

struct TextFailure {
  FailureKind Kind = FailureKind::None;
  std::uint64_t WindowMiB = 0;
  std::uint32_t LimitMiB = 0;
};

inline constexpr TextFailure UnreadableFailure{FailureKind::Unreadable, 0, 0};
inline constexpr TextFailure MemoryRefusedFailure{FailureKind::MemoryRefused, 0, 0};

// The text positions at which a decoder tells how much of the file it has consumed
// (TextSource::DiskRead): every multiple of this, and the end. The scan's chunks end on
// them (DecodeTuning.h ties the two), so the figure at the end of each chunk is the same
// in every run, whatever thread decodes.
inline constexpr std::size_t DecodedMarkBytes = std::size_t{1} << 16;

}  // namespace collect
