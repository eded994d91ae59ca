// The inflate loop over block headers, stored blocks and Huffman-coded blocks, in either
// width of text (see SpanInflater.h).
#include "collect/text/deflate/SpanInflater.h"

#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "collect/text/deflate/DeflateBits.h"
#include "collect/text/deflate/DeflateTables.h"

namespace collect::deflate {

namespace {

// The longest copy; a symbol is decoded only with this much room left in the piece.
constexpr std::size_t LongestCopy = 258;
// Room past the piece for copies that move 16 bytes at a time.
constexpr std::size_t CopySlack = 16;
constexpr std::size_t TextEntries = WindowBytes + PieceSymbols + CopySlack;
// Bytes past the end a stream may have loaded as zeros before it is surely cut short.
constexpr std::size_t OverLimit = 8;

enum class BlockState : std::uint8_t { Header, Stored, Coded };

}  // namespace

struct SpanInflater {
  BitReader Bits;
  bool Marked = false;
  BlockState Block = BlockState::Header;
  bool FinalBlock = false;
  std::uint32_t StoredLeft = 0;
  const BlockTables* Tables = nullptr;
  std::size_t Position = WindowBytes;  // where the text ends in the current width's buffer
  std::size_t Floor = 0;               // the first position of known text (bytes only)
  std::uint64_t CutBit = NoStop;       // the watched cut (SetInflateCut)
  std::uint64_t PauseBit = NoStop;     // where the input pauses (SetInflatePause)
  BlockTables Own;
  DynamicCodes Codes;
  std::uint16_t MarkedText[TextEntries];
  std::uint8_t PlainText[TextEntries];
};

namespace {

bool ReadHeader(SpanInflater& s, BitReader& r) {
  Refill(r);
  s.FinalBlock = Take(r, 1) != 0;
  const std::uint32_t type = Take(r, 2);
  if (type == 0) {
    Drop(r, r.Count % 8);
    if (r.Count < 32) Refill(r);
    const std::uint32_t length = Take(r, 16);
    const std::uint32_t inverse = Take(r, 16);
    if (length != (~inverse & 0xFFFF)) return false;
    s.StoredLeft = length;
    s.Block = BlockState::Stored;
    return true;
  }
  if (type == 1) {
    s.Tables = &FixedTables();
    s.Block = BlockState::Coded;
    return true;
  }
  if (type == 3) return false;
  if (!ReadDynamicCodes(r, &s.Codes)) return false;
  if (!BuildTable(s.Codes.Lengths, s.Codes.LiteralCount, CodeUse::LiteralsLengths, s.Own.Literals)) return false;
  if (!BuildTable(s.Codes.Lengths + s.Codes.LiteralCount, s.Codes.DistanceCount, CodeUse::Distances,
                  s.Own.Distances)) {
    return false;
  }
  s.Tables = &s.Own;
  s.Block = BlockState::Coded;
  return true;
}

// Copies `length` symbols from `distance` back; may write up to 16 bytes past the end.
template <typename T>
inline void CopyBack(T* to, std::size_t distance, std::size_t length) {
  const T* from = to - distance;
  constexpr std::size_t Wide = 16 / sizeof(T);
  if (distance >= Wide) {
    for (std::size_t i = 0; i < length; i += Wide) std::memcpy(to + i, from + i, 16);
    return;
  }
  constexpr std::size_t Chunk = 8 / sizeof(T);
  if (distance >= Chunk) {
    for (std::size_t i = 0; i < length; i += Chunk) std::memcpy(to + i, from + i, 8);
    return;
  }
  for (std::size_t i = 0; i < length; ++i) to[i] = from[i];
}

// Stored bytes into the piece; false when the stream is cut short.
template <typename T>
bool CopyStored(SpanInflater& s, BitReader& r, T* text, std::size_t& pos, std::size_t end, std::uint64_t bound) {
  std::size_t n = end - pos < s.StoredLeft ? end - pos : s.StoredLeft;
  const std::uint64_t at = BitPosition(r) / 8;  // the block's bytes are whole bytes
  if (bound / 8 - at < n) n = static_cast<std::size_t>(bound / 8 - at);
  while (n > 0 && r.Count >= 8) {
    text[pos++] = static_cast<T>(Take(r, 8));
    --s.StoredLeft;
    --n;
  }
  if (n == 0) return true;
  // Buffer is empty now (its bits were whole bytes): the rest comes straight from the data,
  // and the bits of later bytes a refill left in it are dropped.
  r.Buffer = 0;
  const std::size_t available = r.Next < r.Size ? r.Size - r.Next : 0;
  if (available < n) return false;
  const std::uint8_t* from = r.Data + r.Next;
  for (std::size_t i = 0; i < n; ++i) text[pos + i] = from[i];
  pos += n;
  r.Next += n;
  s.StoredLeft -= static_cast<std::uint32_t>(n);
  return true;
}

// One symbol of a coded block: a literal or a copy into the text at `pos`, or the block's
// end. Needs 48 bits in the buffer (the longest symbol with its extra bits).
enum class SymbolKind : std::uint8_t { Text, End, Damaged };

template <typename T>
inline SymbolKind DecodeSymbol(BitReader& r, const BlockTables& tables, T* text, std::size_t& pos, std::size_t floor) {
  std::uint32_t e = tables.Literals[r.Buffer & ((1u << LiteralRootBits) - 1)];
  if (EntryKindOf(e) == Deeper) {
    Drop(r, LiteralRootBits);
    e = tables.Literals[EntryValue(e) + (r.Buffer & ((1u << EntryExtra(e)) - 1))];
  }
  Drop(r, EntryBits(e));
  const std::uint32_t kind = EntryKindOf(e);
  if (kind == Literal) {
    text[pos++] = static_cast<T>(EntryValue(e));
    return SymbolKind::Text;
  }
  if (kind == BlockEnd) return SymbolKind::End;
  if (kind != Copy) return SymbolKind::Damaged;
  const std::size_t length = EntryValue(e) + Take(r, EntryExtra(e));
  std::uint32_t d = tables.Distances[r.Buffer & ((1u << DistanceRootBits) - 1)];
  if (EntryKindOf(d) == Deeper) {
    Drop(r, DistanceRootBits);
    d = tables.Distances[EntryValue(d) + (r.Buffer & ((1u << EntryExtra(d)) - 1))];
  }
  Drop(r, EntryBits(d));
  if (EntryKindOf(d) != Copy) return SymbolKind::Damaged;
  const std::size_t distance = EntryValue(d) + Take(r, EntryExtra(d));
  if (distance > pos - floor) return SymbolKind::Damaged;
  CopyBack(text + pos, distance, length);
  pos += length;
  return SymbolKind::Text;
}

// Bits the fast loop may read past a refill before it looks at the watched bits again
// (at most 63 between refills, and one symbol of 48).
constexpr std::uint64_t WatchMargin = 128;

template <typename T>
InflateStatus Run(SpanInflater& s, T* text, std::uint64_t stopBit, std::uint64_t* bitOut) {
  BitReader r = s.Bits;
  std::size_t pos = s.Position;
  const std::size_t end = WindowBytes + PieceSymbols;
  const std::uint64_t watch = s.CutBit < s.PauseBit ? s.CutBit : s.PauseBit;
  const std::uint64_t fastEnd = watch > WatchMargin ? watch - WatchMargin : 0;
  InflateStatus status = InflateStatus::Piece;
  for (;;) {
    if (s.Block == BlockState::Header) {
      if (r.Over > OverLimit || PastEnd(r)) {
        status = InflateStatus::Damaged;
        break;
      }
      const std::uint64_t at = BitPosition(r);
      if (at >= stopBit) {
        status = InflateStatus::Stopped;
        break;
      }
      if (at >= s.PauseBit) {
        status = InflateStatus::Paused;
        break;
      }
      const BitReader before = r;
      if (!ReadHeader(s, r)) {
        status = InflateStatus::Damaged;
        break;
      }
      if (BitPosition(r) > s.CutBit) {  // the header ends past the cut: read it again after
        r = before;
        s.Block = BlockState::Header;
        status = InflateStatus::Cut;
        break;
      }
    }
    if (s.Block == BlockState::Stored) {
      if (pos == end) break;
      if (s.StoredLeft != 0) {
        const std::uint64_t at = BitPosition(r) / 8;  // a stored byte ends inside the cut when it starts below it
        if (at >= s.PauseBit / 8) {
          status = InflateStatus::Paused;
          break;
        }
        if (at >= s.CutBit / 8) {
          status = InflateStatus::Cut;
          break;
        }
      }
      if (!CopyStored(s, r, text, pos, end, watch)) {
        status = InflateStatus::Damaged;
        break;
      }
      if (s.StoredLeft != 0) continue;
    } else {
      const BlockTables& tables = *s.Tables;
      SymbolKind kind = SymbolKind::Text;
      if (r.Count < 48) Refill(r);
      // The fast loop, while no watched bit is near; it looks again at each refill.
      if (r.Over > OverLimit) {
        kind = SymbolKind::Damaged;
      } else if (BitPosition(r) < fastEnd) {
        const std::uint32_t* const literals = tables.Literals;
        const std::uint32_t* const distances = tables.Distances;
        const std::size_t floor = s.Floor;
        while (end - pos >= LongestCopy) {
          if (r.Count < 48) {
            Refill(r);
            if (r.Over > OverLimit) {
              kind = SymbolKind::Damaged;
              break;
            }
            if (BitPosition(r) >= fastEnd) break;
          }
          std::uint32_t e = literals[r.Buffer & ((1u << LiteralRootBits) - 1)];
          if (EntryKindOf(e) == Deeper) {
            Drop(r, LiteralRootBits);
            e = literals[EntryValue(e) + (r.Buffer & ((1u << EntryExtra(e)) - 1))];
          }
          Drop(r, EntryBits(e));
          const std::uint32_t entry = EntryKindOf(e);
          if (entry == Literal) {
            text[pos++] = static_cast<T>(EntryValue(e));
            continue;
          }
          if (entry == BlockEnd) {
            kind = SymbolKind::End;
            break;
          }
          if (entry != Copy) {
            kind = SymbolKind::Damaged;
            break;
          }
          const std::size_t length = EntryValue(e) + Take(r, EntryExtra(e));
          std::uint32_t d = distances[r.Buffer & ((1u << DistanceRootBits) - 1)];
          if (EntryKindOf(d) == Deeper) {
            Drop(r, DistanceRootBits);
            d = distances[EntryValue(d) + (r.Buffer & ((1u << EntryExtra(d)) - 1))];
          }
          Drop(r, EntryBits(d));
          if (EntryKindOf(d) != Copy) {
            kind = SymbolKind::Damaged;
            break;
          }
          const std::size_t distance = EntryValue(d) + Take(r, EntryExtra(d));
          if (distance > pos - floor) {
            kind = SymbolKind::Damaged;
            break;
          }
          CopyBack(text + pos, distance, length);
          pos += length;
        }
      }
      // Near the cut or the pause: one symbol at a time, the one that ends past the cut
      // undone, none begun at or past the pause.
      while (kind == SymbolKind::Text && end - pos >= LongestCopy && BitPosition(r) >= fastEnd) {
        if (r.Count < 48) Refill(r);
        if (r.Over > OverLimit) {
          kind = SymbolKind::Damaged;
          break;
        }
        if (BitPosition(r) >= s.PauseBit) {
          status = InflateStatus::Paused;
          break;
        }
        const BitReader before = r;
        const std::size_t from = pos;
        kind = DecodeSymbol(r, tables, text, pos, s.Floor);
        if (kind != SymbolKind::Damaged && BitPosition(r) > s.CutBit) {
          r = before;
          pos = from;
          kind = SymbolKind::Text;
          status = InflateStatus::Cut;
          break;
        }
      }
      if (kind == SymbolKind::Damaged) {
        status = InflateStatus::Damaged;
        break;
      }
      if (status != InflateStatus::Piece) break;
      if (kind != SymbolKind::End) {
        if (end - pos >= LongestCopy) continue;  // back to the fast loop, past the watch
        break;                                   // the piece is full
      }
    }
    s.Block = BlockState::Header;
    if (s.FinalBlock) {
      status = r.Over > OverLimit || PastEnd(r) ? InflateStatus::Damaged : InflateStatus::Ended;
      break;
    }
  }
  if (status == InflateStatus::Cut) s.CutBit = NoStop;
  s.Bits = r;
  s.Position = pos;
  *bitOut = BitPosition(r);
  return status;
}

// Moves the last 32 KiB of text to the front, for the next piece.
template <typename T>
void Slide(SpanInflater& s, T* text) {
  const std::size_t produced = s.Position - WindowBytes;
  if (produced == 0) return;
  std::memmove(text, text + produced, WindowBytes * sizeof(T));
  s.Position = WindowBytes;
  s.Floor = s.Floor > produced ? s.Floor - produced : 0;
}

// Whether the last 32 KiB of symbols hold no marker.
bool WindowIsPlain(const SpanInflater& s) {
  for (std::size_t i = WindowBytes; i-- > 0;) {
    if (s.MarkedText[i] >= MarkerBase) return false;
  }
  return true;
}

}  // namespace

SpanInflater* CreateSpanInflater() { return new (std::nothrow) SpanInflater; }

void ReleaseSpanInflater(SpanInflater* inflater) { delete inflater; }

void BeginInflating(SpanInflater& s, const std::uint8_t* data, std::size_t size, std::uint64_t bit,
                    const std::uint8_t* window, std::size_t known) {
  SeekBit(s.Bits, data, size, bit);
  s.CutBit = NoStop;
  s.PauseBit = NoStop;
  s.Block = BlockState::Header;
  s.FinalBlock = false;
  s.StoredLeft = 0;
  s.Position = WindowBytes;
  if (window == nullptr) {
    s.Marked = true;
    for (std::size_t i = 0; i < WindowBytes; ++i) s.MarkedText[i] = static_cast<std::uint16_t>(MarkerBase + i);
    s.Floor = 0;
    return;
  }
  if (known > WindowBytes) {
    window += known - WindowBytes;
    known = WindowBytes;
  }
  s.Marked = false;
  std::memcpy(s.PlainText + WindowBytes - known, window, known);
  s.Floor = WindowBytes - known;
}

InflateStep StepInflating(SpanInflater& s, std::uint64_t stopBit, SpanPiece* piece) {
  InflateStep step;
  if (s.Marked) {
    Slide(s, s.MarkedText);
    if (WindowIsPlain(s)) {
      for (std::size_t i = 0; i < WindowBytes; ++i) s.PlainText[i] = static_cast<std::uint8_t>(s.MarkedText[i]);
      s.Marked = false;
      s.Floor = 0;
    }
  } else {
    Slide(s, s.PlainText);
  }
  *piece = SpanPiece{};
  if (s.Marked) {
    step.Status = Run(s, s.MarkedText, stopBit, &step.Bit);
    piece->Marked = s.MarkedText + WindowBytes;
  } else {
    step.Status = Run(s, s.PlainText, stopBit, &step.Bit);
    piece->Plain = s.PlainText + WindowBytes;
  }
  piece->Length = s.Position - WindowBytes;
  return step;
}

void SetInflateCut(SpanInflater& s, std::uint64_t cutBit) { s.CutBit = cutBit; }

void SetInflatePause(SpanInflater& s, std::uint64_t pauseBit) { s.PauseBit = pauseBit; }

void MoveInflaterInput(SpanInflater& s, const std::uint8_t* data, std::size_t size, std::uint64_t shiftBytes) {
  SeekBit(s.Bits, data, size, BitPosition(s.Bits) - shiftBytes * 8);
  if (s.CutBit != NoStop) s.CutBit -= shiftBytes * 8;
  s.PauseBit = NoStop;
}

bool ResolveMarkers(const std::uint16_t* symbols, std::size_t count, const std::uint8_t* window, std::size_t known,
                    std::uint8_t* out) {
  const std::size_t lowest = MarkerBase + (WindowBytes - (known < WindowBytes ? known : WindowBytes));
  bool sound = true;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen symbols at a time where none is a marker (most of them, even where markers last
  // through a span): their low bytes are the text.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  while (i + 16 <= count) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + i + 8));
    const __m128i marks = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(marks, _mm_setzero_si128())) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(a, b));
      i += 16;
      continue;
    }
    for (const std::size_t end = i + 16; i < end; ++i) {
      const std::uint16_t symbol = symbols[i];
      const std::uint8_t fromWindow = window[(symbol - MarkerBase) & (WindowBytes - 1)];
      const bool literal = symbol < MarkerBase;
      sound &= literal | (symbol >= lowest);
      out[i] = literal ? static_cast<std::uint8_t>(symbol) : fromWindow;
    }
  }
#endif
  for (; i < count; ++i) {
    const std::uint16_t symbol = symbols[i];
    const std::uint8_t fromWindow = window[(symbol - MarkerBase) & (WindowBytes - 1)];
    const bool literal = symbol < MarkerBase;
    sound &= literal | (symbol >= lowest);
    out[i] = literal ? static_cast<std::uint8_t>(symbol) : fromWindow;
  }
  return sound;
}

}  // namespace collect::deflate
