// The text sources against compressed inputs. The input's first byte picks a form and a
// kind of damage, the next two a position, the rest is text. The text is compressed here
// with the form's own library (in one member or two), maybe damaged (cut, a byte flipped,
// bytes appended), written to a file and read back through a text source in pieces of a
// chosen size. An undamaged file must give back the text exactly; a damaged one may fail
// or give some text, but never more than its decoder can produce from it, and the source
// must never read past the file or crash. A form byte of 0 writes the rest as it is, so
// the fuzzer's own mutations of the seeds (compressed files made by the stock compressors)
// reach the decoders too.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "collect/TextDecoders.h"
#include "collect/TextSource.h"

#if QUORVICK_HAVE_GZIP
#include <zlib.h>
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

namespace {

using collect::TextForm;

std::string& FilePath() {
  static std::string path;
  return path;
}

void RemoveFile() { std::remove(FilePath().c_str()); }

// The form's compression of the text; "" when this build has no encoder for it.
std::string Compress(TextForm form, const std::string& text) {
  std::string out;
  switch (form) {
#if QUORVICK_HAVE_GZIP
    case TextForm::Gzip: {
      z_stream z{};
      if (deflateInit2(&z, 1, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
      out.resize(deflateBound(&z, text.size()));
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
      z.avail_in = static_cast<uInt>(text.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int result = deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      deflateEnd(&z);
      return result == Z_STREAM_END ? out : std::string();
    }
#endif
#if QUORVICK_HAVE_ZSTD
    case TextForm::Zstd: {
      ZSTD_CCtx* const context = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
      out.resize(ZSTD_compressBound(text.size()));
      const std::size_t size = ZSTD_compress2(context, out.data(), out.size(), text.data(), text.size());
      ZSTD_freeCCtx(context);
      if (ZSTD_isError(size)) return {};
      out.resize(size);
      return out;
    }
#endif
#if QUORVICK_HAVE_XZ
    case TextForm::Xz: {
      out.resize(lzma_stream_buffer_bound(text.size()));
      std::size_t size = 0;
      if (lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                                  text.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()) != LZMA_OK) {
        return {};
      }
      out.resize(size);
      return out;
    }
#endif
#if QUORVICK_HAVE_BZIP2
    case TextForm::Bzip2: {
      unsigned size = static_cast<unsigned>(text.size() + text.size() / 100 + 600);
      out.resize(size);
      if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()), static_cast<unsigned>(text.size()), 1,
                                   0, 0) != BZ_OK) {
        return {};
      }
      out.resize(size);
      return out;
    }
#endif
    default: return {};
  }
}

enum class Damage { None, Cut, Flip, Append };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FilePath() = (std::filesystem::temp_directory_path() / ("quorvick-textsource-" + std::to_string(getpid()))).string();
  std::atexit(RemoveFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned form = data[0] % 8;
  const auto damage = static_cast<Damage>((data[0] >> 3) % 4);
  static const std::size_t Pieces[] = {1, 7, 4096, 65537, std::size_t{1} << 18, 3, 100, 1 << 20};
  const std::size_t piece = Pieces[data[0] >> 5];
  const std::size_t position = data[1] | (std::size_t{data[2]} << 8);
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::string bytes;
  bool exact = false;  // the file must give back `text` exactly
  if (form >= 1 && form <= 4) {
    const auto textForm = static_cast<TextForm>(form);
    if (!collect::FormBuilt(textForm)) return 0;
    // Two members when the position falls inside the text.
    const std::size_t split = position < text.size() ? position : text.size();
    bytes = Compress(textForm, text.substr(0, split));
    if (split < text.size()) bytes += Compress(textForm, text.substr(split));
    FUZZ_CHECK(!bytes.empty(), "no encoder");
    exact = true;
    if (damage == Damage::Cut && bytes.size() > 1) {
      bytes.resize(position % bytes.size());
      exact = false;
    } else if (damage == Damage::Flip) {
      bytes[position % bytes.size()] = static_cast<char>(bytes[position % bytes.size()] ^ (1 + (data[1] & 0x7F)));
      exact = false;
    } else if (damage == Damage::Append) {
      bytes += text.substr(0, 1 + position % 16);
      exact = false;
    }
  } else {
    bytes = text;
  }

  {
    std::FILE* const file = std::fopen(FilePath().c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write the fixture");
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "short write");
    std::fclose(file);
  }

  collect::TextSource source;
  const collect::SourceOpened opened = collect::OpenTextSource(FilePath().c_str(), source);
  if (opened == collect::SourceOpened::FormNotBuilt) {
    FUZZ_CHECK(!collect::FormBuilt(source.Form) && source.File == nullptr, "refused a built form");
    return 0;
  }
  FUZZ_CHECK(opened == collect::SourceOpened::Opened, "a regular file did not open");
  const TextForm recognised = collect::RecogniseForm(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  FUZZ_CHECK(source.Form == recognised, "form differs from the first bytes");
  FUZZ_CHECK(source.DiskSize == bytes.size(), "wrong size on disk");

  std::vector<unsigned char> buffer(piece);
  std::string delivered;
  bool failed = false;
  for (;;) {
    const std::size_t got = collect::ReadTextSource(source, buffer.data(), piece, &failed);
    FUZZ_CHECK(got <= piece, "delivered more than asked");
    if (got == 0) break;
    delivered.append(reinterpret_cast<const char*>(buffer.data()), got);
    // A small file of a form that expands a lot is not read to its end: the time would go
    // into copying, not into the decoders.
    if (delivered.size() > (std::size_t{64} << 20)) break;
  }
  FUZZ_CHECK(source.DiskRead <= source.DiskSize, "read past the measured size");
  FUZZ_CHECK(source.TextRead == delivered.size(), "TextRead differs from the text delivered");
  const bool whole = delivered.size() <= (std::size_t{64} << 20);
  if (recognised == TextForm::Plain) {
    FUZZ_CHECK(!failed && delivered == bytes, "plain file changed: " + fuzz::Visible(delivered));
  }
  if (exact) {
    FUZZ_CHECK(!failed, "an undamaged file failed");
    FUZZ_CHECK(delivered == text, "text differs: " + fuzz::Visible(delivered));
    FUZZ_CHECK(source.DiskRead == source.DiskSize, "the file was not read to its end");
  }
  // After the end or a failure the source gives nothing more.
  bool again = false;
  FUZZ_CHECK(!whole || collect::ReadTextSource(source, buffer.data(), piece, &again) == 0, "text after the end");
  collect::CloseTextSource(source);
  collect::CloseTextSource(source);
  return 0;
}
