#include "collect/text/TextDecoders.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "collect/text/DecodeThread.h"
#include "collect/text/DecodeTuning.h"
#include "collect/text/InputWindow.h"
#include "collect/text/SpanPipeline.h"
#include "collect/text/UnitPipeline.h"
#include "platform/Cpus.h"
#include "platform/FileAccess.h"
#include "platform/Threads.h"

namespace collect {

struct TextDecoder {
  TextForm Form = TextForm::Plain;
  const FormRecord* Record = nullptr;
  const StreamForm* Stream = nullptr;
  void* State = nullptr;  // the library's, made by Stream->Create
  std::uint64_t DiskSize = 0;
  DecodeThread* Thread = nullptr;  // decoding on a thread of its own
  UnitPipeline* Units = nullptr;   // decoding by units, side by side
  SpanPipeline* Spans = nullptr;   // one gzip member, by spans side by side
  bool ThreadTried = false;
  // A small file decoded whole: its text, delivered from WholeAt on.
  bool WholeTried = false;
  unsigned char* Whole = nullptr;
  std::size_t WholeSize = 0;
  std::size_t WholeAt = 0;
  InputWindow In;                  // the file's bytes, read where the descriptor stands
  std::uint64_t TextMade = 0;      // bytes of text produced
  std::uint64_t MarkConsumed = 0;  // bytes consumed at the last DecodedMarkBytes of text, or at the end
  bool MemberOpen = false;  // a member has been started and has not ended
  bool FirstMember = true;
  bool Ended = false;       // the text has been delivered whole, or decoding failed
  unsigned char Bytes[DecoderInputBytes];
};

namespace {

std::size_t Fail(TextDecoder& decoder, TextFailure* failure, const TextFailure& why) {
  decoder.Ended = true;
  *failure = why;
  return 0;
}

// Decodes on the calling thread. A step never runs past the next multiple of
// DecodedMarkBytes of text, where the bytes consumed are noted: so the figure does not
// depend on the pieces the text is asked for in.
std::size_t DecodeHere(TextDecoder& decoder, int fd, unsigned char* buffer, std::size_t count, std::uint64_t* consumed,
                       TextFailure* failure) {
  const StreamForm& form = *decoder.Stream;
  std::size_t produced = 0;
  while (produced < count && !decoder.Ended) {
    if (!RefillInput(decoder.In, fd, decoder.MemberOpen ? 1 : form.MemberHeadBytes)) return Fail(decoder, failure, UnreadableFailure);
    const std::size_t inCount = decoder.In.End - decoder.In.At;
    if (!decoder.MemberOpen) {
      // After the last member the file must end; before the first it may be empty only if
      // the form says so (StartMember judges).
      if (inCount == 0 && !decoder.FirstMember) {
        decoder.Ended = true;
        decoder.MarkConsumed = InputConsumed(decoder.In);
        break;
      }
      TextFailure why;
      if (!form.StartMember(decoder.State, decoder.In.Bytes + decoder.In.At, inCount, decoder.FirstMember, &why)) {
        return Fail(decoder, failure, why.Kind == FailureKind::None ? UnreadableFailure : why);
      }
      decoder.MemberOpen = true;
      decoder.FirstMember = false;
    }
    const std::size_t toMark = DecodedMarkBytes - static_cast<std::size_t>(decoder.TextMade % DecodedMarkBytes);
    const std::size_t outCount = std::min(count - produced, toMark);
    const FormStep step =
        form.Step(decoder.State, decoder.In.Bytes + decoder.In.At, inCount, buffer + produced, outCount, decoder.In.FileEnded);
    decoder.In.At += step.Consumed;
    produced += step.Produced;
    decoder.TextMade += step.Produced;
    if (step.Failure.Kind != FailureKind::None) return Fail(decoder, failure, step.Failure);
    // A step that neither takes nor gives anything means the data stops inside a member.
    if (step.Consumed == 0 && step.Produced == 0 && !step.MemberEnd) return Fail(decoder, failure, UnreadableFailure);
    if (step.Produced > 0 && decoder.TextMade % DecodedMarkBytes == 0) {
      decoder.MarkConsumed = form.MarkFigure == nullptr
                                 ? InputConsumed(decoder.In)
                                 : form.MarkFigure(decoder.State, decoder.TextMade, InputConsumed(decoder.In));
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
  const WholeForm* const whole = decoder.Record->Whole;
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

TextDecoder* CreateDecoder(TextForm form, std::uint64_t diskSize, TextFailure* failure) {
  const FormRecord& record = FindForm(form);
  if (record.Stream == nullptr) return nullptr;
  // The form's state first, so that a refusal there is told as the form tells it.
  void* const state = record.Stream->Create(diskSize, failure);
  if (state == nullptr) {
    if (failure->Kind == FailureKind::None) *failure = MemoryRefusedFailure;
    return nullptr;
  }
  auto* decoder = new (std::nothrow) TextDecoder;
  if (decoder == nullptr) {
    record.Stream->Release(state);
    *failure = MemoryRefusedFailure;
    return nullptr;
  }
  decoder->Form = form;
  decoder->Record = &record;
  decoder->Stream = record.Stream;
  decoder->State = state;
  decoder->DiskSize = diskSize;
  decoder->In.Bytes = decoder->Bytes;
  decoder->In.Capacity = DecoderInputBytes;
  return decoder;
}

std::size_t DecodeText(TextDecoder& decoder, int fd, unsigned char* buffer, std::size_t count, std::uint64_t* diskRead,
                       TextFailure* failure, TextLease* lease) {
  if (!decoder.WholeTried && !DecodeWhole(decoder, fd)) return Fail(decoder, failure, UnreadableFailure);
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
    if (decoder.Form == TextForm::Gzip && decoder.DiskSize > SpanFileBytes && DecodeThreadsAllowed() &&
        platform::UsableCpus() >= SpanLeastCpus) {
      decoder.Spans = StartSpanPipeline(fd, decoder.DiskSize);
    }
    const UnitForm* const units = decoder.DiskSize > LargeFileBytes && decoder.Spans == nullptr ? decoder.Record->Units : nullptr;
    if (units != nullptr && units->Suits(fd, decoder.DiskSize)) decoder.Units = StartUnitPipeline(*units, fd, decoder.DiskSize);
    if (decoder.Spans == nullptr && decoder.Units == nullptr && decoder.DiskSize > LargeFileBytes && decoder.Stream->PrepareLarge != nullptr &&
        !decoder.Stream->PrepareLarge(decoder.State, fd, decoder.DiskSize, DecodeThreadsAllowed() && !platform::ThreadRefused())) {
      return Fail(decoder, failure, UnreadableFailure);
    }
    if (decoder.Spans == nullptr && decoder.Units == nullptr && decoder.DiskSize > LargeFileBytes) {
      decoder.Thread = StartDecodeThread(DecodePiece, &decoder, fd);
    }
  }
  if (decoder.Spans != nullptr) return TakeSpanText(*decoder.Spans, buffer, count, diskRead, failure);
  if (decoder.Units != nullptr) return TakeUnitText(*decoder.Units, buffer, count, diskRead, failure, lease);
  if (decoder.Thread != nullptr) return TakeDecoded(*decoder.Thread, buffer, count, diskRead, failure);
  return DecodeHere(decoder, fd, buffer, count, diskRead, failure);
}

void ReleaseDecoder(TextDecoder* decoder) {
  if (decoder == nullptr) return;
  StopSpanPipeline(decoder->Spans);
  StopUnitPipeline(decoder->Units);
  StopDecodeThread(decoder->Thread);
  delete[] decoder->Whole;
  decoder->Stream->Release(decoder->State);
  delete decoder;
}

}  // namespace collect
