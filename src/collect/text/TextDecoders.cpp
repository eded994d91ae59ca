#include "collect/text/TextDecoders.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/FileAccess.h"
#include "platform/Threads.h"

#if QUORVICK_HAVE_GZIP
#include <zlib.h>
#endif
#if QUORVICK_HAVE_GZIP && QUORVICK_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#if QUORVICK_HAVE_ZSTD
#include <zstd.h>
#endif
#if QUORVICK_HAVE_XZ
#include <lzma.h>
#endif
#if QUORVICK_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace collect {

namespace {

// PERF NOTES: 256 KiB of input per read keeps the system calls few for every form; the
// decoders' own state is small beside it except for xz and zstd, whose window is what the
// compressor chose (8 MiB for xz -6, up to 128 MiB for zstd frames; larger zstd windows
// are refused by the library as damage).
constexpr std::size_t InputBytes = std::size_t{1} << 18;

// PERF NOTES: libdeflate inflates a gzip member about 2.4 times as fast as zlib (12,794
// files of 2 to 400 KB, 1 GB of text: 1.04 s against 2.52 s on one core, 2026-12), but
// only whole, from one buffer into another. So a gzip file of one member that is small on
// disk and whose text, by the length in its last four bytes, is small too is read and
// inflated whole; every other gzip file (larger, several members, damaged) streams
// through zlib. The limits bound the memory of one decoder to 9 MiB.
constexpr std::uint64_t WholeDiskBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t WholeTextBytes = std::uint64_t{8} << 20;

// PERF NOTES: a decoder whose calls hop from thread to thread (as the scan's readers take
// turns) runs much slower than on one thread: its window and tables are cold in each new
// core's caches. On 15 cores with 7 reading threads 1 GB of text took 1.83 s to decode
// from zstd (0.99 s on one thread) and 8.96 s from xz (7.27 s) (2026-12). So a file larger
// than this on disk is decoded on a thread of its own, a few pieces ahead of the reader;
// smaller ones are decoded by whoever reads them, where starting a thread would cost more.
constexpr std::uint64_t AheadDiskBytes = std::uint64_t{1} << 20;
constexpr std::size_t AheadPieces = 4;
constexpr std::size_t AheadPieceBytes = std::size_t{1} << 18;

// The pieces of text that a decoding thread has ready for the reader, in a ring.
struct DecodeAhead {
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Changed;
  std::size_t Length[AheadPieces] = {};
  std::size_t Filled = 0;      // pieces filled so far
  std::size_t Taken = 0;       // pieces the reader has used up
  std::size_t TakenAt = 0;     // bytes of the next piece the reader has used
  std::uint64_t DiskRead = 0;  // bytes the decoding thread has taken from the file
  bool Finished = false;       // the decoding thread has stopped: the end, or damage
  bool Failed = false;
  bool Stop = false;           // the reader closes the file
  unsigned char Pieces[AheadPieces][AheadPieceBytes];
};

struct Magic {
  TextForm Form;
  std::size_t Length;
  unsigned char Bytes[FormMagicBytes];
};

// bzip2's fourth byte, the block size, is checked apart: '1' to '9'.
constexpr Magic Magics[] = {
    {TextForm::Gzip, 2, {0x1F, 0x8B}},
    {TextForm::Zstd, 4, {0x28, 0xB5, 0x2F, 0xFD}},
    {TextForm::Xz, 6, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}},
    {TextForm::Bzip2, 3, {'B', 'Z', 'h'}},
};

// What one call of a library's decoder did.
struct Step {
  std::size_t Consumed = 0;
  std::size_t Produced = 0;
  bool MemberEnd = false;  // a member (frame, stream) ended with this step
  bool Damaged = false;
};

}  // namespace

struct TextDecoder {
  TextForm Form = TextForm::Plain;
  std::uint64_t DiskSize = 0;
  DecodeAhead* Ahead = nullptr;  // decoding on a thread of its own
  bool AheadTried = false;
  // A gzip file inflated whole: its text, delivered from WholeAt on.
  bool WholeTried = false;
  unsigned char* Whole = nullptr;
  std::size_t WholeSize = 0;
  std::size_t WholeAt = 0;
  std::size_t InAt = 0;
  std::size_t InEnd = 0;
  bool FileEnded = false;
  bool MemberOpen = true;  // the file starts with a member
  bool Ended = false;      // the text has been delivered whole, or the data was damaged
#if QUORVICK_HAVE_GZIP
  z_stream Gzip{};
  bool GzipReady = false;
#endif
#if QUORVICK_HAVE_ZSTD
  ZSTD_DStream* Zstd = nullptr;
#endif
#if QUORVICK_HAVE_XZ
  lzma_stream Xz = LZMA_STREAM_INIT;
  bool XzReady = false;
#endif
#if QUORVICK_HAVE_BZIP2
  bz_stream Bzip2{};
  bool Bzip2Ready = false;
#endif
  unsigned char In[InputBytes];
};

namespace {

#if QUORVICK_HAVE_GZIP
// 16 + 15: a gzip wrapper (header, CRC-32 and length checked) around a 32 KiB window.
constexpr int GzipWindowBits = 16 + 15;

bool StartGzip(TextDecoder& decoder) {
  if (decoder.GzipReady) return inflateReset(&decoder.Gzip) == Z_OK;
  decoder.GzipReady = inflateInit2(&decoder.Gzip, GzipWindowBits) == Z_OK;
  return decoder.GzipReady;
}

Step StepGzip(TextDecoder& decoder, const unsigned char* in, std::size_t inCount, unsigned char* out,
              std::size_t outCount) {
  z_stream& z = decoder.Gzip;
  // zlib counts in 32 bits; the pieces here are far smaller.
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(inCount);
  z.next_out = out;
  z.avail_out = static_cast<uInt>(outCount);
  const int result = inflate(&z, Z_NO_FLUSH);
  Step step;
  step.Consumed = inCount - z.avail_in;
  step.Produced = outCount - z.avail_out;
  step.MemberEnd = result == Z_STREAM_END;
  step.Damaged = result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR;
  return step;
}
#endif

#if QUORVICK_HAVE_ZSTD
// The library goes from one frame to the next by itself; a return of 0 says that a frame
// has ended and all of its text has been delivered.
Step StepZstd(TextDecoder& decoder, const unsigned char* in, std::size_t inCount, unsigned char* out,
              std::size_t outCount) {
  ZSTD_inBuffer input{in, inCount, 0};
  ZSTD_outBuffer output{out, outCount, 0};
  const std::size_t result = ZSTD_decompressStream(decoder.Zstd, &output, &input);
  Step step;
  step.Consumed = input.pos;
  step.Produced = output.pos;
  step.Damaged = ZSTD_isError(result) != 0;
  step.MemberEnd = !step.Damaged && result == 0;
  return step;
}
#endif

#if QUORVICK_HAVE_XZ
// The decoder reads concatenated streams and the padding between them itself; it must be
// told when the input ends, and says LZMA_STREAM_END only after the last stream.
Step StepXz(TextDecoder& decoder, const unsigned char* in, std::size_t inCount, unsigned char* out,
            std::size_t outCount, bool last) {
  lzma_stream& x = decoder.Xz;
  x.next_in = in;
  x.avail_in = inCount;
  x.next_out = out;
  x.avail_out = outCount;
  const lzma_ret result = lzma_code(&x, last ? LZMA_FINISH : LZMA_RUN);
  Step step;
  step.Consumed = inCount - x.avail_in;
  step.Produced = outCount - x.avail_out;
  step.MemberEnd = result == LZMA_STREAM_END;
  step.Damaged = result != LZMA_OK && result != LZMA_STREAM_END && result != LZMA_BUF_ERROR;
  return step;
}
#endif

#if QUORVICK_HAVE_BZIP2
bool StartBzip2(TextDecoder& decoder) {
  if (decoder.Bzip2Ready) BZ2_bzDecompressEnd(&decoder.Bzip2);
  decoder.Bzip2 = bz_stream{};
  decoder.Bzip2Ready = BZ2_bzDecompressInit(&decoder.Bzip2, 0, 0) == BZ_OK;
  return decoder.Bzip2Ready;
}

Step StepBzip2(TextDecoder& decoder, const unsigned char* in, std::size_t inCount, unsigned char* out,
               std::size_t outCount) {
  bz_stream& b = decoder.Bzip2;
  b.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
  b.avail_in = static_cast<unsigned>(inCount);
  b.next_out = reinterpret_cast<char*>(out);
  b.avail_out = static_cast<unsigned>(outCount);
  const int result = BZ2_bzDecompress(&b);
  Step step;
  step.Consumed = inCount - b.avail_in;
  step.Produced = outCount - b.avail_out;
  step.MemberEnd = result == BZ_STREAM_END;
  step.Damaged = result != BZ_OK && result != BZ_STREAM_END;
  return step;
}
#endif

// Starts the next member after one has ended; the libraries of zstd and xz go on by
// themselves.
bool StartMember(TextDecoder& decoder) {
  switch (decoder.Form) {
#if QUORVICK_HAVE_GZIP
    case TextForm::Gzip: return StartGzip(decoder);
#endif
#if QUORVICK_HAVE_BZIP2
    case TextForm::Bzip2: return StartBzip2(decoder);
#endif
    default: return true;
  }
}

// (A build without decoders uses none of the arguments.)
Step StepDecoder(TextDecoder& decoder, [[maybe_unused]] unsigned char* out, [[maybe_unused]] std::size_t outCount) {
  [[maybe_unused]] const unsigned char* const in = decoder.In + decoder.InAt;
  [[maybe_unused]] const std::size_t inCount = decoder.InEnd - decoder.InAt;
  switch (decoder.Form) {
#if QUORVICK_HAVE_GZIP
    case TextForm::Gzip: return StepGzip(decoder, in, inCount, out, outCount);
#endif
#if QUORVICK_HAVE_ZSTD
    case TextForm::Zstd: return StepZstd(decoder, in, inCount, out, outCount);
#endif
#if QUORVICK_HAVE_XZ
    case TextForm::Xz: return StepXz(decoder, in, inCount, out, outCount, decoder.FileEnded);
#endif
#if QUORVICK_HAVE_BZIP2
    case TextForm::Bzip2: return StepBzip2(decoder, in, inCount, out, outCount);
#endif
    default: {
      Step damaged;
      damaged.Damaged = true;
      return damaged;
    }
  }
}

#if QUORVICK_HAVE_GZIP && QUORVICK_HAVE_LIBDEFLATE
// Inflates a small gzip file of one member whole, before anything else is read from it.
// When it does not qualify or libdeflate does not take it, the file and *diskRead are left
// as they were, and zlib streams it (and judges any damage); false when the file cannot be
// taken back to its start for that.
bool InflateWhole(TextDecoder& decoder, std::FILE* file, std::uint64_t* diskRead) {
  decoder.WholeTried = true;
  if (decoder.DiskSize < 18 || decoder.DiskSize > WholeDiskBytes) return true;
  const auto diskSize = static_cast<std::size_t>(decoder.DiskSize);
  auto* const packed = new (std::nothrow) unsigned char[diskSize];
  if (packed == nullptr) return true;
  bool inflated = false;
  if (std::fread(packed, 1, diskSize, file) == diskSize) {
    const std::uint32_t length = packed[diskSize - 4] | (std::uint32_t{packed[diskSize - 3]} << 8) |
                                 (std::uint32_t{packed[diskSize - 2]} << 16) | (std::uint32_t{packed[diskSize - 1]} << 24);
    decoder.Whole = length <= WholeTextBytes ? new (std::nothrow) unsigned char[length + 1] : nullptr;
    libdeflate_decompressor* const inflater = decoder.Whole != nullptr ? libdeflate_alloc_decompressor() : nullptr;
    if (inflater != nullptr) {
      std::size_t taken = 0;
      std::size_t given = 0;
      inflated = libdeflate_gzip_decompress_ex(inflater, packed, diskSize, decoder.Whole, length, &taken, &given) ==
                     LIBDEFLATE_SUCCESS &&
                 taken == diskSize && given == length;
      libdeflate_free_decompressor(inflater);
      decoder.WholeSize = length;
    }
  }
  delete[] packed;
  if (inflated) {
    *diskRead += decoder.DiskSize;
    decoder.FileEnded = true;
    decoder.Ended = true;
    return true;
  }
  delete[] decoder.Whole;
  decoder.Whole = nullptr;
  // zlib takes the file from its start.
  return std::fseek(file, 0, SEEK_SET) == 0;
}
#endif

// Takes the next piece of the file into the input buffer once it is used up.
bool Refill(TextDecoder& decoder, std::FILE* file, std::uint64_t* diskRead) {
  if (decoder.InAt < decoder.InEnd || decoder.FileEnded) return true;
  const std::size_t got = std::fread(decoder.In, 1, InputBytes, file);
  if (got < InputBytes) {
    if (std::ferror(file) != 0) return false;
    decoder.FileEnded = true;
  }
  decoder.InAt = 0;
  decoder.InEnd = got;
  *diskRead += got;
  return true;
}

// Decodes on the calling thread: DecodeText's work for a file that is not decoded ahead.
std::size_t DecodeHere(TextDecoder& decoder, std::FILE* file, unsigned char* buffer, std::size_t count,
                       std::uint64_t* diskRead, bool* failed) {
  std::size_t produced = 0;
  while (produced < count && !decoder.Ended) {
    if (!Refill(decoder, file, diskRead)) {
      decoder.Ended = true;
      *failed = true;
      return 0;
    }
    const bool noInput = decoder.InAt == decoder.InEnd;
    if (noInput && !decoder.MemberOpen) {
      decoder.Ended = true;
      break;
    }
    if (!decoder.MemberOpen) {
      if (!StartMember(decoder)) {
        decoder.Ended = true;
        *failed = true;
        return 0;
      }
      decoder.MemberOpen = true;
    }
    const Step step = StepDecoder(decoder, buffer + produced, count - produced);
    decoder.InAt += step.Consumed;
    produced += step.Produced;
    // A step that neither takes nor gives anything means the data stops inside a member.
    if (step.Damaged || (step.Consumed == 0 && step.Produced == 0 && !step.MemberEnd)) {
      decoder.Ended = true;
      *failed = true;
      return 0;
    }
    if (step.MemberEnd) decoder.MemberOpen = false;
  }
  return produced;
}

// The decoding thread: fills the pieces of the ring in turn until the text ends, the data
// is damaged or the reader stops it.
void DecodeAheadLoop(TextDecoder* decoder, std::FILE* file) {
  DecodeAhead& ahead = *decoder->Ahead;
  std::uint64_t diskRead = 0;
  for (std::size_t piece = 0;; ++piece) {
    {
      std::unique_lock<std::mutex> hold(ahead.Lock);
      ahead.Changed.wait(hold, [&] { return ahead.Stop || ahead.Filled - ahead.Taken < AheadPieces; });
      if (ahead.Stop) return;
    }
    bool failed = false;
    const std::size_t got =
        DecodeHere(*decoder, file, ahead.Pieces[piece % AheadPieces], AheadPieceBytes, &diskRead, &failed);
    {
      std::lock_guard<std::mutex> hold(ahead.Lock);
      ahead.DiskRead = diskRead;
      if (got > 0) {
        ahead.Length[piece % AheadPieces] = got;
        ++ahead.Filled;
      }
      ahead.Failed = failed;
      ahead.Finished = failed || got == 0;
    }
    ahead.Changed.notify_all();
    if (failed || got == 0) return;
  }
}

// Starts decoding a large file on a thread of its own; without one (or memory for the
// ring) the file is decoded by its reader.
void StartDecodeAhead(TextDecoder& decoder, std::FILE* file) {
  decoder.AheadTried = true;
  if (decoder.DiskSize <= AheadDiskBytes) return;
  decoder.Ahead = new (std::nothrow) DecodeAhead;
  if (decoder.Ahead == nullptr) return;
  if (!platform::StartThread(decoder.Ahead->Thread, DecodeAheadLoop, &decoder, file)) {
    delete decoder.Ahead;
    decoder.Ahead = nullptr;
  }
}

// The reader's side: text from the pieces the decoding thread has filled, waiting for the
// next one when none is ready.
std::size_t TakeAhead(DecodeAhead& ahead, unsigned char* buffer, std::size_t count, std::uint64_t* diskRead,
                      bool* failed) {
  std::size_t given = 0;
  {
    std::unique_lock<std::mutex> hold(ahead.Lock);
    ahead.Changed.wait(hold, [&] { return ahead.Filled > ahead.Taken || ahead.Finished; });
    *diskRead = ahead.DiskRead;
    if (ahead.Filled == ahead.Taken) {
      if (ahead.Failed) *failed = true;
      return 0;
    }
    const std::size_t slot = ahead.Taken % AheadPieces;
    given = std::min(count, ahead.Length[slot] - ahead.TakenAt);
    // The piece is the reader's until it is used up: the decoding thread fills only the
    // others meanwhile.
    hold.unlock();
    std::memcpy(buffer, ahead.Pieces[slot] + ahead.TakenAt, given);
    hold.lock();
    ahead.TakenAt += given;
    if (ahead.TakenAt < ahead.Length[slot]) return given;
    ahead.TakenAt = 0;
    ++ahead.Taken;
  }
  ahead.Changed.notify_all();
  return given;
}

}  // namespace

TextForm RecogniseForm(const unsigned char* head, std::size_t count) {
  for (const Magic& magic : Magics) {
    if (count < magic.Length || std::memcmp(head, magic.Bytes, magic.Length) != 0) continue;
    if (magic.Form == TextForm::Bzip2 && (count < 4 || head[3] < '1' || head[3] > '9')) continue;
    return magic.Form;
  }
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

bool FormBuilt(TextForm form) {
  switch (form) {
    case TextForm::Plain: return true;
    case TextForm::Gzip: return QUORVICK_HAVE_GZIP != 0;
    case TextForm::Zstd: return QUORVICK_HAVE_ZSTD != 0;
    case TextForm::Xz: return QUORVICK_HAVE_XZ != 0;
    case TextForm::Bzip2: return QUORVICK_HAVE_BZIP2 != 0;
  }
  return false;
}

TextDecoder* CreateDecoder(TextForm form, std::uint64_t diskSize) {
  if (form == TextForm::Plain || !FormBuilt(form)) return nullptr;
  auto* decoder = new (std::nothrow) TextDecoder;
  if (decoder == nullptr) return nullptr;
  decoder->Form = form;
  decoder->DiskSize = diskSize;
  bool started = false;
  switch (form) {
#if QUORVICK_HAVE_GZIP
    case TextForm::Gzip: started = StartGzip(*decoder); break;
#endif
#if QUORVICK_HAVE_ZSTD
    case TextForm::Zstd: {
      decoder->Zstd = ZSTD_createDStream();
      started = decoder->Zstd != nullptr && ZSTD_isError(ZSTD_initDStream(decoder->Zstd)) == 0;
      break;
    }
#endif
#if QUORVICK_HAVE_XZ
    case TextForm::Xz: {
      decoder->XzReady = lzma_stream_decoder(&decoder->Xz, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK;
      started = decoder->XzReady;
      break;
    }
#endif
#if QUORVICK_HAVE_BZIP2
    case TextForm::Bzip2: started = StartBzip2(*decoder); break;
#endif
    default: break;
  }
  if (!started) {
    ReleaseDecoder(decoder);
    return nullptr;
  }
  return decoder;
}

std::size_t DecodeText(TextDecoder& decoder, std::FILE* file, unsigned char* buffer, std::size_t count,
                       std::uint64_t* diskRead, bool* failed) {
#if QUORVICK_HAVE_GZIP && QUORVICK_HAVE_LIBDEFLATE
  if (decoder.Form == TextForm::Gzip && !decoder.WholeTried && !InflateWhole(decoder, file, diskRead)) {
    decoder.Ended = true;
    *failed = true;
    return 0;
  }
#endif
  if (decoder.Whole != nullptr) {
    const std::size_t given = std::min(count, decoder.WholeSize - decoder.WholeAt);
    std::memcpy(buffer, decoder.Whole + decoder.WholeAt, given);
    decoder.WholeAt += given;
    return given;
  }
  if (!decoder.AheadTried) StartDecodeAhead(decoder, file);
  if (decoder.Ahead != nullptr) return TakeAhead(*decoder.Ahead, buffer, count, diskRead, failed);
  return DecodeHere(decoder, file, buffer, count, diskRead, failed);
}

void ReleaseDecoder(TextDecoder* decoder) {
  if (decoder == nullptr) return;
  if (decoder->Ahead != nullptr) {
    {
      std::lock_guard<std::mutex> hold(decoder->Ahead->Lock);
      decoder->Ahead->Stop = true;
    }
    decoder->Ahead->Changed.notify_all();
    decoder->Ahead->Thread.join();
    delete decoder->Ahead;
  }
  delete[] decoder->Whole;
#if QUORVICK_HAVE_GZIP
  if (decoder->GzipReady) inflateEnd(&decoder->Gzip);
#endif
#if QUORVICK_HAVE_ZSTD
  ZSTD_freeDStream(decoder->Zstd);
#endif
#if QUORVICK_HAVE_XZ
  if (decoder->XzReady) lzma_end(&decoder->Xz);
#endif
#if QUORVICK_HAVE_BZIP2
  if (decoder->Bzip2Ready) BZ2_bzDecompressEnd(&decoder->Bzip2);
#endif
  delete decoder;
}

}  // namespace collect
