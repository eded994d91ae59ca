// The forms this build decodes, as a table of records: each record is one library's way
// of decoding one form (start a decoder, take a step of input to text, start the next
// member, end), so that the reader of a compressed file (TextDecoders.cpp) never names a
// library. A form whose library the build lacks has no record, and its files are refused
// by name; the magic numbers by which a form is recognised stay with the reader, so that
// such a file is still told apart from text.
//
// The memory limits of the decoders are stated here, each in the record's own file:
//   gzip   zlib's fixed 32 KiB window (about 45 KiB a decoder); a small file inflated
//          whole (libdeflate) holds at most 1 MiB of it and 8 MiB of its text;
//   zstd   frames with windows up to 128 MiB in any decoder; up to 1 GiB for one file at a
//          time, a file larger than 1 MiB on disk (only those are decoded one at a time,
//          in list order; the smaller ones are decoded side by side, FilesAhead.h);
//   xz     256 MiB a decoder (liblzma's memory limit: xz -9 and -9e take 65 MiB);
//   bzip2  the format's own bound, about 3.6 MiB a decoder for blocks of 900 kB.
// A file larger than 1 MiB on disk of a form with units (bzip2 blocks, gzip members,
// zstd frames of several) is decoded by units on worker threads (UnitPipeline.h): at most
// one worker a CPU the process may use, two units in flight and 12 MiB of text waiting a
// worker, so for each CPU at most about
//   bzip2  20 MiB (the text, the block decoder's 5.5 MiB, a block's text of 900 kB and
//          its bytes);
//   gzip   13 MiB (ISA-L's or zlib's state and a 256 KiB input beside the text);
//   zstd   20 MiB (frames with windows above 8 MiB are left to the reader, in order);
//   xz     20 MiB for liblzma's threaded decoder (a thread a CPU but one, from three
//          CPUs on), and 256 MiB in all.
// Each decoder also holds an input buffer of 256 KiB. A file that needs more than its
// form's limit, or whose decoder is refused memory, ends the run with a message that
// says so (TextFailure).
#pragma once

#include <cstddef>
#include <cstdint>

#include "collect/text/TextSource.h"

namespace collect {

// What one step of a library's decoder did.
struct FormStep {
  std::size_t Consumed = 0;
  std::size_t Produced = 0;
  bool MemberEnd = false;                         // a member (frame, stream) ended with this step
  TextFailure Failure;  // damage, or a memory failure, when its Kind is set
};

// A library's decoder of one form. The state is the library's own, made by Create.
struct StreamForm {
  TextForm Form;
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
  // For a file larger than 1 MiB, before its first step (nullptr: nothing to do): what the
  // form reads ahead of the text (xz: its index), and whether its decoder may work on
  // threads of its own (`threads`). False when the file's bytes cannot be read.
  bool (*PrepareLarge)(void* state, int fd, std::uint64_t diskSize, bool threads);
  // The figure of the file's bytes consumed at a multiple of DecodedMarkBytes of text,
  // `textMade` bytes in, when the decoder had consumed `consumed` of them (nullptr: that).
  std::uint64_t (*MarkFigure)(void* state, std::uint64_t textMade, std::uint64_t consumed);
};

// A library that decodes a small file of one form whole, from one buffer into another.
struct WholeForm {
  TextForm Form;
  std::uint64_t MaxDiskBytes;  // files at most this large on disk are tried whole
  // The text of the file's `size` bytes, in a new[] buffer of its own, and its length; false
  // (and nothing held) when the file does not qualify, or the library does not take it: the
  // stream form then decodes it, and judges any damage.
  bool (*Decode)(const unsigned char* packed, std::size_t size, unsigned char** text, std::size_t* length);
};

struct UnitForm;  // a form whose units are decoded side by side (UnitPipeline.h)

// The record of the form in this build's table; nullptr when the build lacks it.
const StreamForm* FindStreamForm(TextForm form);
const WholeForm* FindWholeForm(TextForm form);
const UnitForm* FindUnitForm(TextForm form);

// The records, one in each library's file (GzipDecoder.cpp, ...); the table lists those
// the build has (DecoderForms.cpp).
const StreamForm& GzipStreamForm();
const StreamForm& GzipIsalStreamForm();  // ISA-L's inflater, for the members of large files
const WholeForm& GzipWholeForm();
const StreamForm& ZstdStreamForm();
const StreamForm& XzStreamForm();
const StreamForm& Bzip2StreamForm();
const UnitForm& Bzip2UnitForm();
const UnitForm& GzipUnitForm();
const UnitForm& ZstdUnitForm();

}  // namespace collect
