#include "collect/text/TextDecoders.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "collect/text/DecodeThread.h"
#include "collect/text/DecoderForms.h"
#include "collect/text/UnitPipeline.h"
#include "platform/FileAccess.h"

namespace collect {

namespace {

// PERF NOTES: 256 KiB of input per read keeps the system calls few for every form; the
// decoders' own state is small beside it except for xz and zstd, whose window is what the
// compressor chose (DecoderForms.h gives the limits).
constexpr std::size_t InputBytes = std::size_t{1} << 18;

// PERF NOTES: a decoder whose calls hop from thread to thread (as the scan's readers take
// turns) runs much slower than on one thread: its window and tables are cold in each new
// core's caches (the text corpus as one zstd and one xz file, bench/RESULTS.md). So a file larger
// than this on disk is decoded on a thread of its own, a few pieces ahead of the reader
// (DecodeThread.h); smaller ones are decoded by whoever reads them, where starting a
// thread would cost more.
constexpr std::uint64_t ThreadDiskBytes = std::uint64_t{1} << 20;

struct Magic {
  TextForm Form;
  std::size_t Length;
  unsigned char Bytes[4];
};

// bzip2's fourth byte, the block size ('1' to '9'), and the magic after it, and the
// skippable frames of zstd (the low nibble of their first byte is free) are checked apart.
constexpr Magic Magics[] = {
    {TextForm::Gzip, 2, {0x1F, 0x8B}},
    {TextForm::Zstd, 4, {0x28, 0xB5, 0x2F, 0xFD}},
    {TextForm::Xz, 4, {0xFD, 0x37, 0x7A, 0x58}},
    {TextForm::Bzip2, 3, {'B', 'Z', 'h'}},
};
constexpr unsigned char XzMagicEnd[2] = {0x5A, 0x00};
constexpr unsigned char ZstdSkippableEnd[3] = {0x2A, 0x4D, 0x18};
// The 48-bit magic numbers that may follow a bzip2 header: a block's, and the stream end's.
constexpr unsigned char Bzip2BlockMagic[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
constexpr unsigned char Bzip2EndMagic[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// Whether the bytes after a bzip2 header begin one of its magic numbers, as far as they go.
bool Bzip2MagicFollows(const unsigned char* after, std::size_t count) {
  const std::size_t n = std::min<std::size_t>(count, 6);
  return std::memcmp(after, Bzip2BlockMagic, n) == 0 || std::memcmp(after, Bzip2EndMagic, n) == 0;
}

}  // namespace

struct TextDecoder {
  TextForm Form = TextForm::Plain;
  const StreamForm* Stream = nullptr;
  void* State = nullptr;  // the library's, made by Stream->Create
  std::uint64_t DiskSize = 0;
  DecodeThread* Thread = nullptr;  // decoding on a thread of its own
  UnitPipeline* Units = nullptr;   // decoding by units, side by side
  bool ThreadTried = false;
  // A small file decoded whole: its text, delivered from WholeAt on.
  bool WholeTried = false;
  unsigned char* Whole = nullptr;
  std::size_t WholeSize = 0;
  std::size_t WholeAt = 0;
  std::size_t InAt = 0;
  std::size_t InEnd = 0;
  std::uint64_t DiskTaken = 0;     // bytes read from the file into In
  std::uint64_t TextMade = 0;      // bytes of text produced
  std::uint64_t MarkConsumed = 0;  // bytes consumed at the last DecodedMarkBytes of text, or at the end
  bool FileEnded = false;
  bool MemberOpen = false;  // a member has been started and has not ended
  bool FirstMember = true;
  bool Ended = false;       // the text has been delivered whole, or decoding failed
  unsigned char In[InputBytes];
};

namespace {

std::uint64_t ConsumedBytes(const TextDecoder& decoder) { return decoder.DiskTaken - (decoder.InEnd - decoder.InAt); }

// Takes more of the file into the input buffer: when it is used up, or when fewer than
// `want` bytes are left in it (the unused bytes move to its front first).
bool Refill(TextDecoder& decoder, int fd, std::size_t want) {
  const std::size_t left = decoder.InEnd - decoder.InAt;
  if (left >= std::max<std::size_t>(want, 1) || decoder.FileEnded) return true;
  std::memmove(decoder.In, decoder.In + decoder.InAt, left);
  decoder.InAt = 0;
  decoder.InEnd = left;
  const std::ptrdiff_t got = platform::ReadPiece(fd, decoder.In + left, InputBytes - left);
  if (got < 0) return false;
  if (static_cast<std::size_t>(got) < InputBytes - left) decoder.FileEnded = true;
  decoder.InEnd += static_cast<std::size_t>(got);
  decoder.DiskTaken += static_cast<std::uint64_t>(got);
  return true;
}

std::size_t Fail(TextDecoder& decoder, TextFailure* failure, const TextFailure& why) {
  decoder.Ended = true;
  *failure = why;
  return 0;
}

constexpr TextFailure Unreadable{FailureKind::Unreadable, 0, 0};

// Decodes on the calling thread. A step never runs past the next multiple of
// DecodedMarkBytes of text, where the bytes consumed are noted: so the figure does not
// depend on the pieces the text is asked for in.
std::size_t DecodeHere(TextDecoder& decoder, int fd, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                       TextFailure* failure) {
  const StreamForm& form = *decoder.Stream;
  std::size_t produced = 0;
  while (produced < count && !decoder.Ended) {
    if (!Refill(decoder, fd, decoder.MemberOpen ? 1 : form.MemberHeadBytes)) return Fail(decoder, failure, Unreadable);
    const std::size_t inCount = decoder.InEnd - decoder.InAt;
    if (!decoder.MemberOpen) {
      // After the last member the file must end; before the first it may be empty only if
      // the form says so (StartMember judges).
      if (inCount == 0 && !decoder.FirstMember) {
        decoder.Ended = true;
        decoder.MarkConsumed = ConsumedBytes(decoder);
        break;
      }
      TextFailure why;
      if (!form.StartMember(decoder.State, decoder.In + decoder.InAt, inCount, decoder.FirstMember, &why)) {
        return Fail(decoder, failure, why.Kind == FailureKind::None ? Unreadable : why);
      }
      decoder.MemberOpen = true;
      decoder.FirstMember = false;
    }
    const std::size_t toMark = DecodedMarkBytes - static_cast<std::size_t>(decoder.TextMade % DecodedMarkBytes);
    const std::size_t outCount = std::min(count - produced, toMark);
    const FormStep step =
        form.Step(decoder.State, decoder.In + decoder.InAt, inCount, buffer + produced, outCount, decoder.FileEnded);
    decoder.InAt += step.Consumed;
    produced += step.Produced;
    decoder.TextMade += step.Produced;
    if (step.Failure.Kind != FailureKind::None) return Fail(decoder, failure, step.Failure);
    // A step that neither takes nor gives anything means the data stops inside a member.
    if (step.Consumed == 0 && step.Produced == 0 && !step.MemberEnd) return Fail(decoder, failure, Unreadable);
    if (step.Produced > 0 && decoder.TextMade % DecodedMarkBytes == 0) {
      decoder.MarkConsumed = form.MarkFigure == nullptr ? ConsumedBytes(decoder)
                                                        : form.MarkFigure(decoder.State, decoder.TextMade, ConsumedBytes(decoder));
    }
    if (step.MemberEnd) decoder.MemberOpen = false;
  }
  *consumed = decoder.MarkConsumed;
  return produced;
}

std::size_t DecodePiece(void* decoder, int fd, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                        TextFailure* failure) {
  return DecodeHere(*static_cast<TextDecoder*>(decoder), fd, buffer, count, consumed, failure);
}

// Decodes a small file whole, before anything else is read from it, when the build has a
// library for that. When it does not qualify or the library does not take it, the file
// is taken back to its start and streamed (and any damage judged there); false when the
// file cannot be read.
bool DecodeWhole(TextDecoder& decoder, int fd) {
  decoder.WholeTried = true;
  const WholeForm* const whole = FindWholeForm(decoder.Form);
  if (whole == nullptr || decoder.DiskSize == 0 || decoder.DiskSize > whole->MaxDiskBytes) return true;
  const auto diskSize = static_cast<std::size_t>(decoder.DiskSize);
  auto* const packed = new (std::nothrow) unsigned char[diskSize];
  if (packed == nullptr) return true;
  const bool read = platform::ReadDescriptorAt(fd, packed, diskSize, 0);
  const bool decoded = read && whole->Decode(packed, diskSize, &decoder.Whole, &decoder.WholeSize);
  delete[] packed;
  if (!read) return false;
  if (decoded) {
    decoder.Ended = true;
    decoder.MarkConsumed = decoder.DiskSize;
  }
  return true;
}

}  // namespace

TextForm RecogniseForm(const unsigned char* head, std::size_t count) {
  for (const Magic& magic : Magics) {
    if (count < magic.Length || std::memcmp(head, magic.Bytes, magic.Length) != 0) continue;
    if (magic.Form == TextForm::Xz && (count < 6 || std::memcmp(head + 4, XzMagicEnd, 2) != 0)) continue;
    if (magic.Form == TextForm::Bzip2 &&
        (count < 4 || head[3] < '1' || head[3] > '9' || !Bzip2MagicFollows(head + 4, count - 4))) {
      continue;
    }
    return magic.Form;
  }
  if (count >= 4 && (head[0] & 0xF0) == 0x50 && std::memcmp(head + 1, ZstdSkippableEnd, 3) == 0) return TextForm::Zstd;
  return TextForm::Plain;
}

const char* FormName(TextForm form) {
  switch (form) {
    case TextForm::Plain: return "plain";
    case TextForm::Gzip: return "gzip";
    case TextForm::Zstd: return "zstd";
    case TextForm::Xz: return "xz";
    case TextForm::Bzip2: return "bzip2";
  }
  return "plain";
}

const char* FormOption(TextForm form) {
  switch (form) {
    case TextForm::Plain: return "";
    case TextForm::Gzip: return "QUORVICK_GZIP";
    case TextForm::Zstd: return "QUORVICK_ZSTD";
    case TextForm::Xz: return "QUORVICK_XZ";
    case TextForm::Bzip2: return "QUORVICK_BZIP2";
  }
  return "";
}

bool FormBuilt(TextForm form) { return form == TextForm::Plain || FindStreamForm(form) != nullptr; }

TextDecoder* CreateDecoder(TextForm form, std::uint64_t diskSize) {
  const StreamForm* const stream = FindStreamForm(form);
  if (stream == nullptr) return nullptr;
  auto* decoder = new (std::nothrow) TextDecoder;
  if (decoder == nullptr) return nullptr;
  decoder->Form = form;
  decoder->Stream = stream;
  decoder->DiskSize = diskSize;
  TextFailure failure;
  decoder->State = stream->Create(diskSize, &failure);
  if (decoder->State == nullptr) {
    delete decoder;
    return nullptr;
  }
  return decoder;
}

std::size_t DecodeText(TextDecoder& decoder, int fd, unsigned char* buffer, std::size_t count, std::uint64_t* diskRead,
                       TextFailure* failure) {
  if (!decoder.WholeTried && !DecodeWhole(decoder, fd)) return Fail(decoder, failure, Unreadable);
  if (decoder.Whole != nullptr) {
    const std::size_t given = std::min(count, decoder.WholeSize - decoder.WholeAt);
    std::memcpy(buffer, decoder.Whole + decoder.WholeAt, given);
    decoder.WholeAt += given;
    *diskRead = decoder.MarkConsumed;
    return given;
  }
  if (!decoder.ThreadTried) {
    decoder.ThreadTried = true;
    // A large file of a form with units is read by its units in every layout (on one
    // CPU, by the reader in turn), so that its figures are the same in all of them.
    const UnitForm* const units = decoder.DiskSize > ThreadDiskBytes ? FindUnitForm(decoder.Form) : nullptr;
    if (units != nullptr && units->Suits(fd, decoder.DiskSize)) decoder.Units = StartUnitPipeline(*units, fd, decoder.DiskSize);
    if (decoder.Units == nullptr && decoder.DiskSize > ThreadDiskBytes && decoder.Stream->PrepareLarge != nullptr &&
        !decoder.Stream->PrepareLarge(decoder.State, fd, decoder.DiskSize, DecodeThreadsAllowed() && !platform::ThreadRefused())) {
      return Fail(decoder, failure, Unreadable);
    }
    if (decoder.Units == nullptr && decoder.DiskSize > ThreadDiskBytes) {
      decoder.Thread = StartDecodeThread(DecodePiece, &decoder, fd);
    }
  }
  if (decoder.Units != nullptr) return TakeUnitText(*decoder.Units, buffer, count, diskRead, failure);
  if (decoder.Thread != nullptr) return TakeDecoded(*decoder.Thread, buffer, count, diskRead, failure);
  return DecodeHere(decoder, fd, buffer, count, diskRead, failure);
}

void ReleaseDecoder(TextDecoder* decoder) {
  if (decoder == nullptr) return;
  StopUnitPipeline(decoder->Units);
  StopDecodeThread(decoder->Thread);
  delete[] decoder->Whole;
  decoder->Stream->Release(decoder->State);
  delete decoder;
}

}  // namespace collect
