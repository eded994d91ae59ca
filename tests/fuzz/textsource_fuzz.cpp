// The text sources against compressed inputs. The input's first byte picks a form and a
// kind of damage, the next two a position, the rest is text. The text is compressed here
// with the form's own library (in one member or two), maybe damaged (cut, a byte flipped,
// bytes appended), written to a file and read back through a text source in pieces of a
// chosen size. An undamaged file must give back the text exactly; a damaged one may fail
// or give some text, but never more than its decoder can produce from it, and the source
// must never read past the file or crash. A form byte of 0 writes the rest as it is, so
// the fuzzer's own mutations of the seeds (compressed files made by the stock compressors)
// reach the decoders too. When the position's top bit is set, a member of 1.2 MiB of
// noise (made once per form) goes before the others, so that the file is large and is
// read by its units on worker threads (bzip2 blocks, gzip members, zstd frames, the
// blocks of xz streams), the way the scan reads large files.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "CompressText.h"
#include "collect/text/TextDecoders.h"
#include "collect/text/TextSource.h"

namespace {

using collect::TextForm;

std::string& FilePath() {
  static std::string path;
  return path;
}

void RemoveFile() { std::remove(FilePath().c_str()); }

enum class Damage { None, Cut, Flip, Append };

// Noise that stays large in every form, and its compression, once per form.
const std::string& Noise() {
  static const std::string noise = [] {
    std::string text(std::size_t{1200} << 10, ' ');
    std::uint32_t x = 12345;
    for (char& c : text) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    return text;
  }();
  return noise;
}

const std::string& PackedNoise(TextForm form) {
  static std::string packed[5];
  std::string& mine = packed[static_cast<int>(form)];
  if (mine.empty()) mine = testtext::Compress(form, Noise(), testtext::Effort::Fastest);
  return mine;
}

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
  const bool large = (data[2] & 0x80) != 0 && form >= 1 && form <= 4;
  const std::size_t piece = large ? std::max<std::size_t>(Pieces[data[0] >> 5], 4096) : Pieces[data[0] >> 5];
  const std::size_t position = data[1] | (std::size_t{data[2]} & 0x7F) << 8;
  std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);

  std::string bytes;
  bool exact = false;  // the file must give back `text` exactly
  if (form >= 1 && form <= 4) {
    const auto textForm = static_cast<TextForm>(form);
    if (!collect::FormBuilt(textForm)) return 0;
    // Two members when the position falls inside the text.
    const std::size_t split = position < text.size() ? position : text.size();
    bytes = testtext::Compress(textForm, text.substr(0, split), testtext::Effort::Fastest);
    if (split < text.size()) bytes += testtext::Compress(textForm, text.substr(split), testtext::Effort::Fastest);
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
    if (large) {
      bytes = PackedNoise(textForm) + bytes;
      text = Noise() + text;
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
    FUZZ_CHECK(!collect::FormBuilt(source.Form) && source.Fd < 0, "refused a built form");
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
