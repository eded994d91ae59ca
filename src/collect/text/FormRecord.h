// The record of a compressed form: how a file of it is recognised, its name and build
// option, and the ways this build decodes it (a stream decoder, a whole decoder for small
// files, and the record of its units for large ones). Each form's record is in a file of
// its own (GzipForm.cpp, ...), which also holds its decoders; the table of forms
// (FormTable.h) lists the records, so that the reader of a compressed file
// (TextDecoders.cpp) never names a form or a library. A record's magic test is always
// built; its decoders only where the build found the form's library, so a build without it
// still tells such a file apart from text and refuses it by name.
//
// Each form's memory limit is stated in its record's file, and the README lists them all.
// A large file of a form with units (bzip2 blocks, gzip members, zstd frames of several,
// xz blocks) is decoded by units on worker threads (UnitPipeline.h): at most one worker a
// CPU the process may use, two units in flight and 12 MiB of text waiting a worker (xz:
// up to its largest block's, within 64 MiB), so for each CPU at most about
//   bzip2  20 MiB (the text, the block decoder's 5.5 MiB, a block's text of 900 kB and
//          its bytes);
//   gzip   13 MiB (ISA-L's or zlib's state and a 256 KiB input beside the text);
//   zstd   20 MiB (frames with windows above 8 MiB are left to the reader, in order);
//   xz     130 MiB (a block's decoder within 66 MiB, what xz -9 takes, and up to 64 MiB
//          of its text; blocks whose decoder needs more are left to the reader, in
//          order, within 256 MiB): 33 MiB for the blocks of xz -6 -T, 24 MiB of text.
// Each decoder also holds an input buffer of 256 KiB. A file that needs more than its
// form's limit, or whose decoder is refused memory, ends the run with a message that
// says so (TextFailure).
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/TextTypes.h"
#include "collect/text/UnitForm.h"

namespace collect {

// What one step of a library's decoder did.
struct FormStep {
  std::size_t Consumed = 0;
  std::size_t Produced = 0;
  bool MemberEnd = false;  // a member (frame, stream) ended with this step
  TextFailure Failure;     // damage, or a memory failure, when its Kind is set
  // Bytes of whole symbols the library may still hold, undecoded, when its input has run
  // out and its output has room (ISA-L's packed literals, DiskShares.h); 0 for a library
  // that decodes all it has.
  std::uint8_t HeldBack = 0;
};

// A library's decoder of one form. The state is the library's own, made by Create.
struct StreamForm {
  // Bytes of a member's start that StartMember wants to see (0: none): as many as the
  // file still has when it has fewer.
  std::size_t MemberHeadBytes;
  // A decoder's state for a file of `diskSize` bytes, ready for its first member; nullptr
  // with *failure set when memory is refused.
  void* (*Create)(std::uint64_t diskSize, TextFailure* failure);
  // Readies the state for a member that starts with `head` (MemberHeadBytes of it, or
  // fewer at the file's end): after the first member has ended, and before the first.
  // Sets *failure and returns false when the member cannot be decoded here.
  bool (*StartMember)(void* state, const unsigned char* head, std::size_t count, bool first, TextFailure* failure);
  // Decodes from `in` into `out`; `inputEnds` when no byte follows `in` in the file.
  FormStep (*Step)(void* state, const unsigned char* in, std::size_t inCount, unsigned char* out, std::size_t outCount,
                   bool inputEnds);
  void (*Release)(void* state);
  // For a large file (LargeFileBytes), before its first step (nullptr: nothing to do): what
  // the form reads ahead of the text (xz: its index), and whether its decoder may work on
  // threads of its own (`threads`). False when the file's bytes cannot be read.
  bool (*PrepareLarge)(void* state, int fd, std::uint64_t diskSize, bool threads);
  // The figure of the file's bytes consumed at a multiple of DecodedMarkBytes of text,
  // `textMade` bytes in, when the decoder had consumed `consumed` of them (nullptr: that).
  std::uint64_t (*MarkFigure)(void* state, std::uint64_t textMade, std::uint64_t consumed);
};

// A library that decodes a small file of one form whole, from one buffer into another.
struct WholeForm {
  std::uint64_t MaxDiskBytes;  // files at most this large on disk are tried whole
  // The text of the file's `size` bytes, in a new[] buffer of its own, and its length; false
  // (and nothing held) when the file does not qualify, or the library does not take it: the
  // stream form then decodes it, and judges any damage.
  bool (*Decode)(const unsigned char* packed, std::size_t size, unsigned char** text, std::size_t* length);
};

// The bytes of a file's start a magic test may look at, at most: an lzma header's 13.
inline constexpr std::size_t FormMagicBytes = 13;

struct FormRecord {
  const char* Name;    // as messages show it: "gzip"
  const char* Option;  // the build option of its decoder: "QUORVICK_GZIP"
  // Whether a file that starts with these bytes (FormMagicBytes of them, or the whole
  // file when it is shorter) is of this form.
  bool (*Magic)(const unsigned char* head, std::size_t count);
  const StreamForm* Stream;  // nullptr: the build lacks the form's library
  const WholeForm* Whole;    // nullptr: none (small files stream too)
  const UnitForm* Units;     // nullptr: large files stream too
};

}  // namespace collect
