// The block, in the order of its fields: magic, stored CRC, randomised flag, origPtr
// (24 bits), the map of the bytes in use (16 bits, then 16 for each group of 16 marked),
// the number of Huffman tables (3 bits, 2..6), of selectors (15 bits, at least 1; those
// past 18,002 are read and dropped, as libbz2 1.0.8 does), the selectors (unary, then
// move-to-front), each table's code lengths (5 bits, then deltas, each length 1..20), and
// the symbols, 50 to a selector, up to the end-of-block symbol.
//
// The codes are canonical in libbz2's way for any lengths, also those of codes that are
// incomplete or oversubscribed: the codes of each length follow those of the length
// before it (the next code after the last of length L, doubled), symbols in order within
// a length; a code is the shortest prefix that is at most the last code of its length,
// and a prefix that is none by 20 bits is damage. So every code a table gives libbz2
// gives too, and a block decodes here exactly when it decodes there.
//
// A symbol is read through a table of the next 10 bits (symbol and length), longer codes
// length by length. The sort is undone by a chain of 4-byte entries, each the index of the
// next entry and the byte to give (one load a byte, where the time goes: WalkChain makes
// the loads overlap); the chain's bytes are then expanded (four equal bytes and a count of more) into the text,
// and the text's CRC (bzip2's: MSB first, polynomial 0x04C11DB7) taken eight bytes a step.
#include "collect/text/Bzip2Block.h"

#include "collect/text/Bzip2Huffman.h"
#include "collect/text/DecodeTuning.h"
#include "platform/ThreadPrivate.h"

#include <cstring>
#include <new>

namespace collect {

namespace {

using bzip2::BitReader;
using bzip2::BuildTable;
using bzip2::FastBits;
using bzip2::HuffmanTable;
using bzip2::MaxCodeLength;
using bzip2::NextSymbol;
using bzip2::Take;

constexpr std::uint32_t MaxBlock = 900000;
constexpr std::uint32_t MaxSelectors = 18002;  // 2 + 900,000 / 50
constexpr unsigned GroupSize = 50;

// The 256 entries of the CRC table for each of 8 bytes a step.
struct CrcTables {
  std::uint32_t T[8][256];
  CrcTables() {
    for (std::uint32_t b = 0; b < 256; ++b) {
      std::uint32_t c = b << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
      T[0][b] = c;
    }
    for (int k = 1; k < 8; ++k) {
      for (std::uint32_t b = 0; b < 256; ++b) T[k][b] = (T[k - 1][b] << 8) ^ T[0][T[k - 1][b] >> 24];
    }
  }
};
const CrcTables Crc;

}  // namespace

// The chain is walked from several entries at once (Walkers, one of them the block's
// origin), each walk ending where another began, so that the loads of the walks overlap:
// a load of the chain misses the caches (3.6 MB of entries), and one walk alone waits on
// each in turn. Each walk writes into pieces of Spill taken as it goes; the walks are then
// put in the text's order. 32 walks take the walk on 200 MB of English text, on AMD EPYC
// with 512 KiB of L2 a core, from about 65 ns a byte to about 10 (16 and 64 did no
// better).
constexpr unsigned Walkers = Bzip2Walkers;
constexpr std::uint32_t PieceBytes = Bzip2WalkPieceBytes;
constexpr std::uint32_t Pieces = MaxBlock / PieceBytes + Walkers + 1;
constexpr std::uint32_t StartMark = 0x80000000u;  // on the entry where a walk begins

struct Bzip2BlockWork {
  std::uint32_t* Chain = nullptr;  // MaxBlock entries: (next index << 8) | byte
  std::uint8_t* Bytes = nullptr;   // MaxBlock: the symbols' bytes, then the chain's
  std::uint8_t* Spill = nullptr;   // Pieces of PieceBytes: the walks' bytes
  std::uint32_t NextPiece[Pieces] = {};
  HuffmanTable Tables[6];
  std::uint8_t Selectors[MaxSelectors];
  // The block last decoded, for WriteBzip2BlockText.
  std::uint32_t Count = 0;
  std::uint32_t StoredCrc = 0;
  std::uint64_t End = 0;    // where the last decoding stopped (Bzip2BlockResult::End)
  std::uint64_t Limit = 0;  // the limit it was asked for
};

namespace {

std::uint32_t TextCrc(const std::uint8_t* p, std::size_t count) {
  std::uint32_t crc = 0xFFFFFFFFu;
  const auto& t = Crc.T;
  for (; count >= 8; count -= 8, p += 8) {
    crc ^= (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^ t[3][p[4]] ^
          t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; count > 0; --count, ++p) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
  return ~crc;
}

// Expands the chain's bytes into at most `room` bytes of text; the text's whole length
// in *length, also when larger than the room. False when four equal bytes end the block
// (their count is missing).
bool ExpandRuns(const std::uint8_t* raw, std::uint32_t count, std::uint8_t* text, std::size_t room,
                std::size_t* length) {
  std::size_t o = 0;
  std::uint32_t i = 0;
  // While a run of the longest kind fits and its count is in the block.
  while (i + 5 <= count && o + 259 <= room) {
    const std::uint8_t c = raw[i];
    if (raw[i + 1] != c || raw[i + 2] != c || raw[i + 3] != c) {
      text[o++] = c;
      ++i;
      continue;
    }
    const unsigned run = 4u + raw[i + 4];
    std::memset(text + o, c, run);
    o += run;
    i += 5;
  }
  while (i < count) {
    const std::uint8_t c = raw[i];
    if (i + 3 < count && raw[i + 1] == c && raw[i + 2] == c && raw[i + 3] == c) {
      if (i + 4 >= count) return false;
      const unsigned run = 4u + raw[i + 4];
      if (o + run <= room) std::memset(text + o, c, run);
      o += run;
      i += 5;
    } else {
      if (o < room) text[o] = c;
      ++o;
      ++i;
    }
  }
  *length = o;
  return true;
}

Bzip2BlockResult Text(Bzip2BlockWork& w, std::uint8_t* text, std::size_t room) {
  Bzip2BlockResult result;
  result.StoredCrc = w.StoredCrc;
  std::size_t length = 0;
  if (!ExpandRuns(w.Bytes, w.Count, text, room, &length)) return result;
  result.TextLength = length;
  if (length > room) {
    result.Verdict = Bzip2BlockVerdict::NeedsRoom;
    return result;
  }
  if (TextCrc(text, length) == w.StoredCrc) result.Verdict = Bzip2BlockVerdict::Decoded;
  return result;
}


// The chain's `count` bytes from the entry `origin` on, into w.Bytes: what one walk
// (at = origin; count times: entry = Chain[at], give its byte, at = its next index)
// gives, also for a chain of damage that is several cycles (the walk from the origin
// then goes round its own cycle again).
QUORVICK_THREAD_PRIVATE void WalkChain(Bzip2BlockWork& w, std::uint32_t count, std::uint32_t origin) {
  std::uint32_t* const chain = w.Chain;
  std::uint32_t starts[Walkers];
  unsigned startCount = 0;
  starts[startCount++] = origin;
  for (unsigned j = 1; j < Walkers; ++j) {
    const auto at = static_cast<std::uint32_t>(std::uint64_t{j} * count / Walkers);
    if (at != origin && at != starts[startCount - 1]) starts[startCount++] = at;
  }
  for (unsigned j = 0; j < startCount; ++j) chain[starts[j]] |= StartMark;

  struct Walk {
    std::uint32_t At;
    std::uint32_t Id;
    std::uint8_t* Out;
    std::uint8_t* End;
    std::uint32_t Piece;
  };
  std::uint32_t firstPiece[Walkers];
  std::uint32_t length[Walkers];
  std::uint32_t after[Walkers];
  Walk live[Walkers];
  std::uint32_t piecesTaken = 0;
  for (unsigned j = 0; j < startCount; ++j) {
    const std::uint32_t piece = piecesTaken++;
    std::uint8_t* const out = w.Spill + std::size_t{piece} * PieceBytes;
    const std::uint32_t entry = chain[starts[j]] & ~StartMark;
    out[0] = static_cast<std::uint8_t>(entry);
    firstPiece[j] = piece;
    length[j] = 1;
    live[j] = Walk{entry >> 8, j, out + 1, out + PieceBytes, piece};
  }
  unsigned active = startCount;
  while (active > 0) {
    for (unsigned a = 0; a < active;) {
      Walk& k = live[a];
      const std::uint32_t entry = chain[k.At];
      if ((entry & StartMark) != 0) {
        // The walk has come to where another began.
        unsigned next = 0;
        while (starts[next] != k.At) ++next;
        after[k.Id] = next;
        length[k.Id] += static_cast<std::uint32_t>(k.Out - (w.Spill + std::size_t{k.Piece} * PieceBytes)) -
                        (k.Piece == firstPiece[k.Id] ? 1 : 0);
        live[a] = live[--active];
        continue;
      }
      *k.Out++ = static_cast<std::uint8_t>(entry);
      k.At = entry >> 8;
      if (k.Out == k.End) {
        length[k.Id] += PieceBytes - (k.Piece == firstPiece[k.Id] ? 1 : 0);
        const std::uint32_t piece = piecesTaken++;
        w.NextPiece[k.Piece] = piece;
        k.Piece = piece;
        k.Out = w.Spill + std::size_t{piece} * PieceBytes;
        k.End = k.Out + PieceBytes;
      }
      ++a;
    }
  }
  for (unsigned j = 0; j < startCount; ++j) chain[starts[j]] &= ~StartMark;

  // The walks in order from the origin's, round again where the origin's cycle is
  // shorter than the block.
  std::uint32_t made = 0;
  for (unsigned j = 0; made < count; j = after[j]) {
    std::uint32_t left = length[j] < count - made ? length[j] : count - made;
    for (std::uint32_t piece = firstPiece[j]; left > 0; piece = w.NextPiece[piece]) {
      const std::uint32_t take = left < PieceBytes ? left : PieceBytes;
      std::memcpy(w.Bytes + made, w.Spill + std::size_t{piece} * PieceBytes, take);
      made += take;
      left -= take;
    }
  }
}

}  // namespace

bool CreateBzip2BlockState(Bzip2BlockState* state) {
  auto* const w = new (std::nothrow) Bzip2BlockWork;
  if (w == nullptr) return false;
  w->Chain = new (std::nothrow) std::uint32_t[MaxBlock];
  w->Bytes = new (std::nothrow) std::uint8_t[MaxBlock];
  w->Spill = new (std::nothrow) std::uint8_t[std::size_t{Pieces} * PieceBytes];
  if (w->Chain == nullptr || w->Bytes == nullptr || w->Spill == nullptr) {
    delete[] w->Chain;
    delete[] w->Bytes;
    delete[] w->Spill;
    delete w;
    return false;
  }
  state->Work = w;
  return true;
}

void ReleaseBzip2BlockState(Bzip2BlockState* state) {
  if (state->Work == nullptr) return;
  delete[] state->Work->Chain;
  delete[] state->Work->Bytes;
  delete[] state->Work->Spill;
  delete state->Work;
  state->Work = nullptr;
}

namespace {

// A verdict, with where the reader stopped.
QUORVICK_THREAD_PRIVATE inline Bzip2BlockResult Stop(Bzip2BlockResult result, std::uint64_t pos, Bzip2BlockWork& w) {
  w.End = pos;
  result.End = pos;
  return result;
}

}  // namespace

QUORVICK_THREAD_PRIVATE Bzip2BlockResult DecodeBzip2Block(const std::uint8_t* bytes, std::size_t byteCount, std::uint64_t begin,
                                  std::uint64_t limit, std::uint32_t level, Bzip2BlockState& state,
                                  std::uint8_t* text, std::size_t room) {
  Bzip2BlockWork& w = *state.Work;
  Bzip2BlockResult damaged;
  w.Count = 0;
  BitReader r{bytes, byteCount, begin};
  w.Limit = limit;
  w.End = begin;
  if (limit == Bzip2AnyEnd) limit = std::uint64_t{byteCount} * 8;
  if (level < 1 || level > 9 || limit < begin) return Stop(damaged, r.Pos, w);
  const std::uint64_t magic = (std::uint64_t{Take(r, 24)} << 24) | Take(r, 24);
  if (magic != Bzip2BlockMagic) return Stop(damaged, r.Pos, w);
  const std::uint32_t storedCrc = Take(r, 32);
  damaged.StoredCrc = storedCrc;
  if (Take(r, 1) != 0) {
    Bzip2BlockResult randomised;
    randomised.Verdict = Bzip2BlockVerdict::Randomised;
    randomised.StoredCrc = storedCrc;
    return Stop(randomised, r.Pos, w);
  }
  const std::uint32_t origin = Take(r, 24);
  const std::uint32_t most = level * 100000u;
  if (origin >= most) return Stop(damaged, r.Pos, w);

  // The bytes in use.
  std::uint8_t inUse[256];
  unsigned inUseCount = 0;
  const std::uint32_t groups = Take(r, 16);
  for (unsigned g = 0; g < 16; ++g) {
    if ((groups >> (15 - g) & 1u) == 0) continue;
    const std::uint32_t marks = Take(r, 16);
    for (unsigned b = 0; b < 16; ++b) {
      if ((marks >> (15 - b) & 1u) != 0) inUse[inUseCount++] = static_cast<std::uint8_t>(g * 16 + b);
    }
  }
  if (inUseCount == 0) return Stop(damaged, r.Pos, w);
  const unsigned alphaSize = inUseCount + 2;

  const unsigned tableCount = Take(r, 3);
  if (tableCount < 2 || tableCount > 6) return Stop(damaged, r.Pos, w);
  std::uint32_t selectorCount = Take(r, 15);
  if (selectorCount < 1) return Stop(damaged, r.Pos, w);
  {
    std::uint8_t order[6] = {0, 1, 2, 3, 4, 5};
    for (std::uint32_t i = 0; i < selectorCount; ++i) {
      unsigned j = 0;
      while (Take(r, 1) != 0) {
        if (++j >= tableCount) return Stop(damaged, r.Pos, w);
      }
      if (i >= MaxSelectors) continue;
      const std::uint8_t table = order[j];
      for (; j > 0; --j) order[j] = order[j - 1];
      order[0] = table;
      w.Selectors[i] = table;
    }
    if (selectorCount > MaxSelectors) selectorCount = MaxSelectors;
  }
  for (unsigned t = 0; t < tableCount; ++t) {
    std::uint8_t lengths[258];
    unsigned current = Take(r, 5);
    for (unsigned s = 0; s < alphaSize; ++s) {
      for (;;) {
        if (current < 1 || current > MaxCodeLength) return Stop(damaged, r.Pos, w);
        if (Take(r, 1) == 0) break;
        if (Take(r, 1) == 0) {
          ++current;
        } else {
          --current;
        }
      }
      lengths[s] = static_cast<std::uint8_t>(current);
    }
    BuildTable(w.Tables[t], lengths, alphaSize);
  }

  // The symbols: move-to-front indices and runs of the front byte.
  std::uint8_t front[256];
  std::memcpy(front, inUse, inUseCount);
  std::uint32_t frequency[256] = {};
  std::uint8_t* const out = w.Bytes;
  std::uint32_t count = 0;
  std::uint32_t run = 0;
  unsigned runDigits = 0;
  const unsigned endOfBlock = inUseCount + 1;
  for (std::uint32_t group = 0;; ++group) {
    if (group >= selectorCount || r.Pos > limit) return Stop(damaged, r.Pos, w);
    // No verdict inside this group reads past its symbols and one more code: the End of
    // such a verdict (the exact place, kept live through the loop, cost 2% of the decoding).
    w.End = r.Pos + (GroupSize + 1) * MaxCodeLength;
    const HuffmanTable& table = w.Tables[w.Selectors[group]];
    for (unsigned k = 0; k < GroupSize; ++k) {
      const int symbol = NextSymbol(table, r);
      if (symbol < 0) goto stopped;
      if (symbol <= 1) {
        // RUNA and RUNB: the digits 1 and 2 of a run's length, least significant first.
        if (runDigits >= 21) goto stopped;
        run += static_cast<std::uint32_t>(symbol + 1) << runDigits;
        ++runDigits;
        continue;
      }
      if (run != 0) {
        if (run > most - count) goto stopped;
        const std::uint8_t c = front[0];
        std::memset(out + count, c, run);
        frequency[c] += run;
        count += run;
        run = 0;
        runDigits = 0;
      }
      if (static_cast<unsigned>(symbol) == endOfBlock) goto ended;
      if (count >= most) goto stopped;
      const unsigned index = static_cast<unsigned>(symbol) - 1;
      const std::uint8_t c = front[index];
      if (index < 16) {
        for (unsigned m = index; m > 0; --m) front[m] = front[m - 1];
      } else {
        std::memmove(front + 1, front, index);
      }
      front[0] = c;
      out[count++] = c;
      ++frequency[c];
    }
  }
stopped:
  damaged.End = w.End;
  return damaged;
ended:
  if ((w.Limit != Bzip2AnyEnd && r.Pos != limit) || origin >= count) return Stop(damaged, r.Pos, w);

  // The sort undone: entry j of the chain, for the j-th byte in sorted order, holds the
  // index of the entry of the byte after it in the text and that byte.
  {
    std::uint32_t start[256];
    std::uint32_t sum = 0;
    for (unsigned c = 0; c < 256; ++c) {
      start[c] = sum;
      sum += frequency[c];
    }
    std::uint32_t* const chain = w.Chain;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t c = out[i];
      chain[start[c]++] = (i << 8) | c;
    }
  }
  WalkChain(w, count, origin);
  w.Count = count;
  w.StoredCrc = storedCrc;
  w.End = r.Pos;
  Bzip2BlockResult result = Text(w, text, room);
  result.End = r.Pos;
  return result;
}

Bzip2BlockResult WriteBzip2BlockText(Bzip2BlockState& state, std::uint8_t* text, std::size_t room) {
  Bzip2BlockResult result = Text(*state.Work, text, room);
  result.End = state.Work->End;
  return result;
}

}  // namespace collect
