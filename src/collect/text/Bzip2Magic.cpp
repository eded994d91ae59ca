/*
 * Searches a file for two 48-bit patterns at any bit offset. Two byte tables rule out most
 * positions cheaply, and only the shifts they leave are compared in full. The scanner keeps its
 * window between calls, so a search that moves forward rereads little. ReadBzip2Bits stands apart:
 * it reads straight from the descriptor and leaves the window alone.
 */
#include "collect/text/Bzip2Magic.h"

#include <algorithm>
#include <cstring>

#include "collect/text/Bzip2Block.h"
#include "collect/text/DecodeTuning.h"
#include "collect/text/UnitCandidates.h"
#include "collect/text/UnitForm.h"
#include "platform/FileAccess.h"
#include "shared/CheckedResize.h"

namespace collect {

namespace {

constexpr std::uint64_t Magic48 = (std::uint64_t{1} << 48) - 1;

// Byte tables of the magics' second and third bytes at each bit shift: bit s of
// Second[b] is set when b can be the byte after the first of a magic that starts s bits
// into it, and so for Third.
struct MagicTables {
  unsigned char Second[256] = {};
  unsigned char Third[256] = {};
  MagicTables() {
    for (std::uint64_t magic : {Bzip2BlockMagic, Bzip2EndMagic}) {
      for (unsigned s = 0; s < 8; ++s) {
        // The magic shifted right by s within a 64-bit word from its first byte.
        const std::uint64_t word = magic << (16 - s);
        // At shift 3 the first byte holds only five bits of the magic, so it is not tabled; the
        // second holds magic bits 5 to 12 and the third bits 13 to 20, with no foreign bits.
        Second[(word >> 48) & 0xFF] = static_cast<unsigned char>(Second[(word >> 48) & 0xFF] | (1u << s));
        Third[(word >> 40) & 0xFF] = static_cast<unsigned char>(Third[(word >> 40) & 0xFF] | (1u << s));
      }
    }
  }
};
const MagicTables Tables;

std::uint64_t Be64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Loads the window at the byte `at` (at least 8 bytes of it where the file has them).
bool LoadWindow(Bzip2BitScanner& scan, std::uint64_t at) {
  if (scan.Window.empty() && !shared::CheckedResize(scan.Window, FinderWindowBytes + 8 + 16)) {
    scan.Failed = true;
    return false;
  }
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(FinderWindowBytes + 8, scan.DiskSize - at));
  if (!platform::ReadDescriptorAt(scan.Fd, scan.Window.data(), length, at)) {
    scan.Failed = true;
    return false;
  }
  // The zeros let the scan read w[i + 2] and a whole 64-bit word even at the file's last byte.
  std::memset(scan.Window.data() + length, 0, 16);
  scan.WindowAt = at;
  scan.WindowLength = length;
  return true;
}

std::uint64_t FoundMagic(Bzip2BitScanner& scan, std::uint64_t from, std::size_t stride, bool* more, bool* isEnd) {
  *more = false;
  const std::uint64_t totalBits = scan.DiskSize * 8;
  std::uint64_t byte = from / 8;
  const std::uint64_t stop = std::min<std::uint64_t>(scan.DiskSize, byte + stride);
  while (byte < stop) {
    const bool holdsEnd = scan.WindowLength > 0 && scan.WindowAt + scan.WindowLength == scan.DiskSize;
    const std::uint64_t held = scan.WindowAt + scan.WindowLength;
    // Away from the file's end, the scan below stops 8 bytes short of the window's end. Reloading
    // at that point is what lets `byte` advance; otherwise scanEnd would equal it forever.
    if (byte < scan.WindowAt || byte >= held || (byte + 8 >= held && !holdsEnd)) {
      if (!LoadWindow(scan, byte)) return NoUnitLimit;
    }
    const std::uint64_t windowEnd = scan.WindowAt + scan.WindowLength;
    const std::uint64_t scanEnd = std::min<std::uint64_t>(stop, windowEnd == scan.DiskSize ? windowEnd : windowEnd - 8);
    const unsigned char* const w = scan.Window.data();
    for (std::size_t i = static_cast<std::size_t>(byte - scan.WindowAt), end = static_cast<std::size_t>(scanEnd - scan.WindowAt);
         i < end; ++i) {
      unsigned shifts = Tables.Second[w[i + 1]] & Tables.Third[w[i + 2]];
      if (shifts == 0) continue;
      const std::uint64_t word = Be64(w + i);
      for (unsigned s = 0; shifts != 0; ++s, shifts >>= 1) {
        if ((shifts & 1) == 0) continue;
        const std::uint64_t bit = (scan.WindowAt + i) * 8 + s;
        // The first byte can match at a bit before `from`, and a match near the file's end could
        // run into the padding zeros.
        if (bit < from || bit + 48 > totalBits) continue;
        const std::uint64_t value = (word >> (16 - s)) & Magic48;
        if (value == Bzip2BlockMagic || value == Bzip2EndMagic) {
          *isEnd = value == Bzip2EndMagic;
          return bit;
        }
      }
    }
    byte = scanEnd;
  }
  if (byte >= scan.DiskSize) return NoUnitLimit;
  *more = true;
  // Every start bit below this one has been checked, so resuming here skips none.
  return byte * 8;
}

}  // namespace

std::uint64_t NextBzip2Magic(Bzip2BitScanner& scan, std::uint64_t from, std::size_t stride, bool* more, bool* isEnd) {
  const std::uint64_t found = FoundMagic(scan, from, stride, more, isEnd);
  const std::uint64_t extra = NextExtraCandidate(from);
  // With *more set, `found` is only the resume bit, so an extra candidate at or past it waits for
  // a later call. On a tie the real magic wins and keeps its *isEnd.
  if (extra < found && extra + 48 <= scan.DiskSize * 8) {
    *more = false;
    *isEnd = false;
    return extra;
  }
  return found;
}

bool ReadBzip2Bits(int fd, std::uint64_t diskSize, std::uint64_t bit, unsigned count, std::uint64_t* value) {
  // 64 bits starting at bit 7 of a byte touch nine bytes.
  unsigned char bytes[9] = {};
  const std::uint64_t first = bit / 8;
  // For bit 13 and count 48, first is 1 and end is 8, so bytes 1 to 7 are read.
  const std::uint64_t end = (bit + count + 7) / 8;
  if (end > diskSize) return false;
  if (!platform::ReadDescriptorAt(fd, bytes, static_cast<std::size_t>(end - first), first)) return false;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint64_t at = bit % 8 + i;
    v = (v << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
  }
  *value = v;
  return true;
}

}  // namespace collect
