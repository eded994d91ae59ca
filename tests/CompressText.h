// Compressed text for the tests and the fuzz targets, made with each form's own library, so
// that no compressed fixture or seed is ever committed: one member, frame or stream of the
// form ("" when this build lacks the form).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "collect/text/TextDecoders.h"
#include "collect/text/TextSource.h"

#if QUORVICK_HAVE_GZIP
#include <zlib.h>
#endif
#if QUORVICK_HAVE_ZSTD
#include <zstd.h>
#endif
#if QUORVICK_HAVE_XZ || QUORVICK_HAVE_LZMA
#include <lzma.h>
#endif
#if QUORVICK_HAVE_BZIP2
#include <bzlib.h>
#endif
#if QUORVICK_HAVE_LZ4
#include <lz4frame.h>
#endif

namespace testtext {

using collect::TextForm;

// Fastest is the fuzz targets' choice (gzip level 1, xz preset 0 with a CRC32 check), Usual
// the tests' (gzip level 6, xz preset 1 with a CRC64 check); zstd and bzip2 are alike.
enum class Effort : std::uint8_t { Usual, Fastest };

// The text through a stock compressor that reads a file and writes to its standard output
// (lzip, which has no library); "" when it fails.
inline std::string ThroughTool(const std::string& command, const std::string& text) {
  char name[] = "/tmp/quorvick-fixture-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string out;
  if (written) {
    std::FILE* const pipe = popen((command + " < " + name).c_str(), "r");
    if (pipe != nullptr) {
      char piece[65536];
      for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, pipe)) > 0;) out.append(piece, n);
      if (pclose(pipe) != 0) out.clear();
    }
  }
  unlink(name);
  return out;
}

inline std::string Compress(TextForm form, const std::string& text, Effort effort = Effort::Usual) {
  const bool fastest = effort == Effort::Fastest;
  static_cast<void>(fastest);  // a build without gzip and xz has no use for it
  static_cast<void>(text);     // nor one without any decoder for the text
  std::string out;
  switch (form) {
#if QUORVICK_HAVE_GZIP
    case TextForm::Gzip: {
      z_stream z{};
      if (deflateInit2(&z, fastest ? 1 : 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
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
      if (lzma_easy_buffer_encode(fastest ? 0 : 1, fastest ? LZMA_CHECK_CRC32 : LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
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
#if QUORVICK_HAVE_LZIP
    case TextForm::Lzip: return ThroughTool(fastest ? "lzip -0 -c" : "lzip -6 -c", text);
#endif
#if QUORVICK_HAVE_LZMA
    case TextForm::Lzma: {
      lzma_options_lzma options;
      lzma_lzma_preset(&options, fastest ? 0 : 1);
      lzma_stream x = LZMA_STREAM_INIT;
      if (lzma_alone_encoder(&x, &options) != LZMA_OK) return {};
      out.resize(text.size() + text.size() / 2 + 1024);
      x.next_in = reinterpret_cast<const std::uint8_t*>(text.data());
      x.avail_in = text.size();
      x.next_out = reinterpret_cast<std::uint8_t*>(out.data());
      x.avail_out = out.size();
      const lzma_ret result = lzma_code(&x, LZMA_FINISH);
      out.resize(out.size() - x.avail_out);
      lzma_end(&x);
      return result == LZMA_STREAM_END ? out : std::string();
    }
#endif
#if QUORVICK_HAVE_LZ4
    case TextForm::Lz4: {
      // Blocks of 64 KiB, each with its checksum, and the frame's content checksum.
      LZ4F_preferences_t preferences{};
      preferences.frameInfo.blockSizeID = LZ4F_max64KB;
      preferences.frameInfo.blockChecksumFlag = LZ4F_blockChecksumEnabled;
      preferences.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
      preferences.compressionLevel = fastest ? 0 : 1;
      out.resize(LZ4F_compressFrameBound(text.size(), &preferences));
      const std::size_t size = LZ4F_compressFrame(out.data(), out.size(), text.data(), text.size(), &preferences);
      if (LZ4F_isError(size) != 0) return {};
      out.resize(size);
      return out;
    }
#endif
    default: return {};
  }
}

// The forms this build decodes whose files may hold several members (every form but the
// legacy .lzma, which holds one stream).
inline std::vector<TextForm> BuiltForms() {
  std::vector<TextForm> forms;
  for (TextForm form : {TextForm::Gzip, TextForm::Zstd, TextForm::Xz, TextForm::Bzip2, TextForm::Lzip, TextForm::Lz4}) {
    if (collect::FormBuilt(form)) forms.push_back(form);
  }
  return forms;
}

}  // namespace testtext
