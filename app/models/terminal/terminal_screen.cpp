#include "app/models/terminal/terminal_screen.h"

#include <QChar>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNWICK_TERMINAL_SSE2 1
#endif

namespace tarnwick::app {

namespace {

constexpr int kMaxScrollback = Terminal::kMaxScrollbackLines;

// The DEC special graphics set for 0x5f to 0x7e; 0x5f is a blank.
constexpr char32_t kDecGraphics[32] = {
    0x0020, 0x25c6, 0x2592, 0x2409, 0x240c, 0x240d, 0x240a, 0x00b0, 0x00b1, 0x2424, 0x240b, 0x2518,
    0x2510, 0x250c, 0x2514, 0x253c, 0x23ba, 0x23bb, 0x2500, 0x23bc, 0x23bd, 0x251c, 0x2524,
    0x2534, 0x252c, 0x2502, 0x2264, 0x2265, 0x03c0, 0x2260, 0x00a3, 0x00b7,
};

struct Range {
  char32_t first, last;
};
// East Asian wide and fullwidth characters, and the emoji that terminals show as wide.
constexpr Range kWide[] = {
    {0x1100, 0x115f},   {0x231a, 0x231b},   {0x2329, 0x232a},   {0x23e9, 0x23ec},   {0x23f0, 0x23f0},   {0x23f3, 0x23f3},
    {0x25fd, 0x25fe},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267f, 0x267f},   {0x2693, 0x2693},   {0x26a1, 0x26a1},
    {0x26aa, 0x26ab},   {0x26bd, 0x26be},   {0x26c4, 0x26c5},   {0x26ce, 0x26ce},   {0x26d4, 0x26d4},   {0x26ea, 0x26ea},
    {0x26f2, 0x26f3},   {0x26f5, 0x26f5},   {0x26fa, 0x26fa},   {0x26fd, 0x26fd},   {0x2705, 0x2705},   {0x270a, 0x270b},
    {0x2728, 0x2728},   {0x274c, 0x274c},   {0x274e, 0x274e},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27b0, 0x27b0},   {0x27bf, 0x27bf},   {0x2b1b, 0x2b1c},   {0x2b50, 0x2b50},   {0x2b55, 0x2b55},   {0x2e80, 0x303e},
    {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},   {0xa000, 0xa4cf},   {0xa960, 0xa97f},   {0xac00, 0xd7a3},
    {0xf900, 0xfaff},   {0xfe10, 0xfe19},   {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x16fe0, 0x16fe4},
    {0x17000, 0x18cff}, {0x1b000, 0x1b2ff}, {0x1f004, 0x1f004}, {0x1f0cf, 0x1f0cf}, {0x1f18e, 0x1f18e}, {0x1f191, 0x1f19a},
    {0x1f200, 0x1f202}, {0x1f210, 0x1f23b}, {0x1f240, 0x1f248}, {0x1f250, 0x1f251}, {0x1f260, 0x1f265}, {0x1f300, 0x1f320},
    {0x1f32d, 0x1f335}, {0x1f337, 0x1f37c}, {0x1f37e, 0x1f393}, {0x1f3a0, 0x1f3ca}, {0x1f3cf, 0x1f3d3}, {0x1f3e0, 0x1f3f0},
    {0x1f3f4, 0x1f3f4}, {0x1f3f8, 0x1f43e}, {0x1f440, 0x1f440}, {0x1f442, 0x1f4fc}, {0x1f4ff, 0x1f53d}, {0x1f54b, 0x1f54e},
    {0x1f550, 0x1f567}, {0x1f57a, 0x1f57a}, {0x1f595, 0x1f596}, {0x1f5a4, 0x1f5a4}, {0x1f5fb, 0x1f64f}, {0x1f680, 0x1f6c5},
    {0x1f6cc, 0x1f6cc}, {0x1f6d0, 0x1f6d2}, {0x1f6d5, 0x1f6d7}, {0x1f6eb, 0x1f6ec}, {0x1f6f4, 0x1f6fc}, {0x1f7e0, 0x1f7eb},
    {0x1f90c, 0x1f93a}, {0x1f93c, 0x1f945}, {0x1f947, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

template <class C>
bool isDefaultBlank(const C& c) {
  return c == C{};
}

// How many of the line's first cells are not all default blanks.
template <class L>
int extentOf(const L& line) {
  size_t n = line.size();
  while (n > 0 && isDefaultBlank(line[n - 1])) --n;
  return static_cast<int>(n);
}

// Writes printable ASCII into cells of one style; the characters turn into cells by widening
// the bytes and pairing each with the style word, sixteen a step. A run shorter than that is
// written as two pieces that overlap in the middle, whatever its length.
template <class C>
[[gnu::always_inline]] inline void writeAscii(C* out, const char* text, size_t n, uint32_t meta) {
  static_assert(sizeof(C) == 8 && offsetof(C, ch) == 0 && offsetof(C, meta) == 4);
#ifdef TARNWICK_TERMINAL_SSE2
  const __m128i zero = _mm_setzero_si128(), style = _mm_set1_epi32(static_cast<int>(meta));
  // Four characters, widened to 32 bits, as four cells.
  auto store4 = [&](C* at, __m128i chars) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi32(chars, style));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2), _mm_unpackhi_epi32(chars, style));
  };
  auto store8 = [&](C* at, __m128i bytes) {
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    store4(at, _mm_unpacklo_epi16(low, zero));
    store4(at + 4, _mm_unpackhi_epi16(low, zero));
  };
  auto store16 = [&](C* at, const char* from) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    store8(at, bytes);
    store8(at + 8, _mm_unpackhi_epi64(bytes, bytes));
  };
  auto load = [](const char* from, auto& value) {
    std::memcpy(&value, from, sizeof value);
    return value;
  };
  if (n >= 16) {
    size_t i = 0;
    for (; i + 16 <= n; i += 16) store16(out + i, text + i);
    if (i < n) store16(out + n - 16, text + n - 16);
    return;
  }
  if (n >= 8) {
    int64_t v;
    store8(out, _mm_cvtsi64_si128(load(text, v)));
    store8(out + n - 8, _mm_cvtsi64_si128(load(text + n - 8, v)));
    return;
  }
  if (n >= 4) {
    int32_t v;
    store4(out, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(load(text, v)), zero), zero));
    store4(out + n - 4, _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(load(text + n - 4, v)), zero), zero));
    return;
  }
#endif
  for (size_t i = 0; i < n; ++i) {
    out[i].ch = static_cast<unsigned char>(text[i]);
    out[i].meta = meta;
  }
}

// Sets `n` cells to one cell, two a step.
template <class C>
void fillCells(C* out, size_t n, C fill) {
  size_t i = 0;
#ifdef TARNWICK_TERMINAL_SSE2
  const __m128i two = _mm_set_epi32(static_cast<int>(fill.meta), static_cast<int>(fill.ch), static_cast<int>(fill.meta), static_cast<int>(fill.ch));
  for (; i + 2 <= n; i += 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), two);
#endif
  for (; i < n; ++i) out[i] = fill;
}

// Copies `n` cells, two a step, and answers whether any of them is not one column wide: its
// width bits differ from `narrow`.
template <class C>
bool copyCellsSeeingWidths(C* out, const C* cells, size_t n, uint32_t narrow, uint32_t widthBits) {
  size_t i = 0;
  uint32_t differ = 0;
#ifdef TARNWICK_TERMINAL_SSE2
  const __m128i expect = _mm_set_epi32(static_cast<int>(narrow), 0, static_cast<int>(narrow), 0);
  const __m128i mask = _mm_set_epi32(static_cast<int>(widthBits), 0, static_cast<int>(widthBits), 0);
  __m128i acc = _mm_setzero_si128();
  for (; i + 2 <= n; i += 2) {
    const __m128i two = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), two);
    acc = _mm_or_si128(acc, _mm_and_si128(_mm_xor_si128(two, expect), mask));
  }
  differ = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(acc, _mm_setzero_si128()))) != 0xffff;
#endif
  for (; i < n; ++i) {
    out[i] = cells[i];
    differ |= (cells[i].meta ^ narrow) & widthBits;
  }
  return differ != 0;
}

}  // namespace

namespace {

int computeWidth(char32_t ch) {
  if (ch < 0x300) return 1;
  if (ch >= 0x1160 && ch <= 0x11ff) return 0;  // Hangul medial vowels and final consonants
  if (ch > 0x10ffff) return 1;
  const auto category = QChar::category(ch);
  if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing || category == QChar::Other_Format) return 0;
  if (ch < 0x1100) return 1;
  const Range* end = std::end(kWide);
  const Range* r = std::upper_bound(std::begin(kWide), end, ch, [](char32_t c, const Range& range) { return c < range.first; });
  return r != std::begin(kWide) && ch <= (r - 1)->last ? 2 : 1;
}

// The widths of the basic plane, two bits each, worked out once.
class PlaneWidths {
 public:
  PlaneWidths() {
    for (char32_t c = 0; c < 0x10000; ++c) packed_[c >> 2] |= static_cast<uint8_t>(computeWidth(c) << ((c & 3) * 2));
  }
  int operator()(char32_t c) const { return (packed_[c >> 2] >> ((c & 3) * 2)) & 3; }

 private:
  uint8_t packed_[0x10000 / 4] = {};
};

}  // namespace

int terminalCharWidth(char32_t ch) {
  if (ch < 0x300) return 1;
  if (ch < 0x10000) {
    static const PlaneWidths widths;
    return widths(ch);
  }
  return computeWidth(ch);
}

TerminalScreen::TerminalScreen(int rows, int columns) : rows_(rows), columns_(columns) {
  resetGrid(main_);
  resetGrid(alt_);
  bottom_ = rows_ - 1;
  resetTabs();
}

size_t TerminalScreen::StyleHash::operator()(const Style& s) const {
  auto colour = [](const TerminalColor& c) { return (static_cast<uint64_t>(c.kind) << 32) ^ (static_cast<uint64_t>(c.index) << 24) ^ c.rgb; };
  const uint64_t flags = (s.bold ? 1u : 0u) | (s.italic ? 2u : 0u) | (s.underline ? 4u : 0u) | (s.reverse ? 8u : 0u) |
                         (s.strike ? 16u : 0u) | (s.conceal ? 32u : 0u) | (s.blink ? 64u : 0u) | (s.overline ? 128u : 0u) |
                         (s.guarded ? 256u : 0u) | (static_cast<uint64_t>(s.underlineStyle) << 9);
  uint64_t h = colour(s.fg) * 0x9e3779b97f4a7c15ull;
  h ^= (colour(s.bg) + 0x7f4a7c15ull + (h << 6) + (h >> 2)) * 0xc2b2ae3d27d4eb4full;
  h ^= colour(s.underlineColor) * 0x94d049bb133111ebull;
  return static_cast<size_t>(h ^ (flags << 59) ^ (h >> 29));
}

uint32_t TerminalScreen::styleOf(const TerminalCell& pen) {
  const Style style{pen.bold,    pen.italic,  pen.underline, pen.reverse,        pen.strike, pen.conceal, pen.blink,
                    pen.overline, pen.guarded, pen.underlineStyle, pen.fg, pen.bg, pen.underlineColor};
  if (style == lastStyle_) return lastStyleIndex_;
  auto [at, added] = styleIndex_.try_emplace(style, static_cast<uint32_t>(styles_.size()));
  if (added) styles_.push_back(style);
  lastStyle_ = style;
  lastStyleIndex_ = at->second;
  return at->second;
}

void TerminalScreen::dropUnusedStyles() {
  // Styles named by a cell of either screen or the scrollback stay, in their order; the
  // rest go and the cells are renumbered. The spare lines are written over before use.
  std::vector<uint32_t> renumbered(styles_.size(), UINT32_MAX);
  renumbered[0] = 0;
  std::vector<Style> kept{Style{}};
  auto visit = [&](auto& line) {
    for (Cell& c : line) {
      uint32_t& to = renumbered[c.style()];
      if (to == UINT32_MAX) {
        to = static_cast<uint32_t>(kept.size());
        kept.push_back(styles_[c.style()]);
      }
      c.meta = (c.meta & ~Cell::kStyleMask) | to;
    }
  };
  forEachStoredCell(visit);
  styles_ = std::move(kept);
  styleIndex_.clear();
  for (size_t i = 0; i < styles_.size(); ++i) styleIndex_.emplace(styles_[i], static_cast<uint32_t>(i));
  lastStyle_ = Style{};
  lastStyleIndex_ = 0;
  penStyleKnown_ = false;
  // Twice the styles in use, so that the cells are walked again only after as many new
  // styles as there are live ones.
  stylesLimit_ = std::max<size_t>(1024, 2 * styles_.size());
}

TerminalCell TerminalScreen::shown(const Cell& c) const {
  const Style& s = styles_[c.style()];
  TerminalCell out;
  if (c.ch & Cell::kClusterBit) {
    const std::u32string& text = clusters_[c.ch & ~Cell::kClusterBit];
    out.ch = text[0];
    for (size_t i = 1; i < text.size() && i < TerminalCell::kMaxCharacters; ++i) out.marks[i - 1] = text[i];
  } else {
    out.ch = c.ch;
  }
  out.width = static_cast<uint8_t>(c.width());
  out.bold = s.bold;
  out.italic = s.italic;
  out.underline = s.underline;
  out.reverse = s.reverse;
  out.strike = s.strike;
  out.conceal = s.conceal;
  out.blink = s.blink;
  out.overline = s.overline;
  out.guarded = s.guarded;
  out.underlineStyle = s.underlineStyle;
  out.fg = s.fg;
  out.bg = s.bg;
  out.underlineColor = s.underlineColor;
  return out;
}

std::u32string TerminalScreen::textOf(const Cell& c) const {
  if (c.ch & Cell::kClusterBit) return clusters_[c.ch & ~Cell::kClusterBit];
  return std::u32string(1, c.ch);
}

std::optional<uint32_t> TerminalScreen::clusterOf(const std::u32string& text) {
  if (auto at = clusterIndex_.find(text); at != clusterIndex_.end()) return at->second;
  if (clusters_.size() >= clustersLimit_) dropUnusedClusters();
  // Every cell of both screens and the scrollback could hold a cluster of its own; more
  // than that many can only be the ones a cell no longer names.
  if (clusters_.size() >= clustersLimit_) return std::nullopt;
  const auto index = static_cast<uint32_t>(clusters_.size());
  clusters_.push_back(text);
  clusterIndex_.emplace(text, index);
  return index;
}

void TerminalScreen::dropUnusedClusters() {
  // As with the styles: clusters named by a cell stay, renumbered; the table may then grow to
  // twice the live ones before the cells are walked again.
  std::vector<uint32_t> renumbered(clusters_.size(), UINT32_MAX);
  std::vector<std::u32string> kept;
  auto visit = [&](auto& line) {
    for (Cell& c : line) {
      if (!(c.ch & Cell::kClusterBit)) continue;
      uint32_t& to = renumbered[c.ch & ~Cell::kClusterBit];
      if (to == UINT32_MAX) {
        to = static_cast<uint32_t>(kept.size());
        kept.push_back(std::move(clusters_[c.ch & ~Cell::kClusterBit]));
      }
      c.ch = Cell::kClusterBit | to;
    }
  };
  forEachStoredCell(visit);
  clusters_ = std::move(kept);
  clusterIndex_.clear();
  for (size_t i = 0; i < clusters_.size(); ++i) clusterIndex_.emplace(clusters_[i], static_cast<uint32_t>(i));
  clustersLimit_ = std::max<size_t>(1024, 2 * clusters_.size());
}


void TerminalScreen::resetGrid(Grid& g) {
  g.rows.assign(static_cast<size_t>(rows_), Line(static_cast<size_t>(columns_)));
  g.used.assign(static_cast<size_t>(rows_), 0);
  g.sizes.assign(static_cast<size_t>(rows_), TerminalLineSize::single);
  g.top = 0;
}

void TerminalScreen::swapRows(int a, int b) {
  const size_t i = slot(*grid_, a), j = slot(*grid_, b);
  grid_->rows[i].swap(grid_->rows[j]);
  std::swap(grid_->used[i], grid_->used[j]);
  std::swap(grid_->sizes[i], grid_->sizes[j]);
}

void TerminalScreen::resetTabs() {
  tabs_.assign(static_cast<size_t>(columns_), false);
  for (int x = 8; x < columns_; x += 8) tabs_[static_cast<size_t>(x)] = true;
}

// ---- text

void TerminalScreen::wrapIfPending() {
  if (!pendingWrap_) return;
  pendingWrap_ = false;
  lineFeed();
  x_ = 0;
}

void TerminalScreen::printAscii(const char* text, size_t length) {
  if (length == 0) return;
  if (charsets_[shift_] != Charset::ascii || pendingWrap_ || insert_ || length >= static_cast<size_t>(columns_ - x_)) {
    printAsciiSlowly(text, length);
    return;
  }
  // The run fits in the line before its last column: nothing wraps, nothing moves.
  lastChar_ = static_cast<unsigned char>(text[length - 1]);
  const uint32_t meta = blank().meta;
  const size_t s = slot(*grid_, y_);
  writeAscii(grid_->rows[s].data() + x_, text, length, meta);
  x_ += static_cast<int>(length);
  int& u = grid_->used[s];
  u = std::max(u, x_);
}

void TerminalScreen::printAsciiSlowly(const char* text, size_t length) {
  if (charsets_[shift_] != Charset::ascii) {
    for (size_t i = 0; i < length; ++i) printCodepoint(static_cast<unsigned char>(text[i]));
    return;
  }
  lastChar_ = static_cast<unsigned char>(text[length - 1]);
  const uint32_t meta = blank().meta;
  while (length > 0) {
    wrapIfPending();
    if (!autowrap_ && x_ == columns_ - 1) {
      // Without wrapping, the rest of the run lands on the last column one over another.
      text += length - 1;
      length = 1;
    }
    const size_t room = static_cast<size_t>(columns_ - x_);
    const size_t take = std::min(length, room);
    if (insert_) insertCells(static_cast<int>(take));
    const size_t s = slot(*grid_, y_);
    writeAscii(grid_->rows[s].data() + x_, text, take, meta);
    int& u = grid_->used[s];
    u = std::max(u, x_ + static_cast<int>(take));
    text += take;
    length -= take;
    x_ += static_cast<int>(take);
    if (x_ >= columns_) {
      x_ = columns_ - 1;
      if (autowrap_) pendingWrap_ = true;
    }
  }
}

namespace {
bool regionalIndicator(char32_t ch) { return ch >= 0x1f1e6 && ch <= 0x1f1ff; }
bool skinTone(char32_t ch) { return ch >= 0x1f3fb && ch <= 0x1f3ff; }
}  // namespace

void TerminalScreen::printCodepoint(char32_t ch) {
  // A repeat repeats the character as it was sent, in the set in use when it repeats.
  const char32_t sent = ch;
  if (charsets_[shift_] == Charset::decGraphics && ch >= 0x5f && ch <= 0x7e) ch = kDecGraphics[ch - 0x5f];
  else if (charsets_[shift_] == Charset::british && ch == '#') ch = 0xa3;
  const int width = ch < 0x300 ? 1 : terminalCharWidth(ch);
  if (width == 0) {
    // A combining mark or a joiner goes with the character before it; a repeat repeats that
    // character, not the mark.
    attachToPrevious(ch);
    return;
  }
  // The parts of an emoji sequence join the cell of the part before them: the one after a
  // joiner, a skin tone after its emoji, the second of a flag's two letters.
  if (ch >= 0x1f000 && attachToPrevious(ch)) return;
  lastChar_ = sent;
  put(ch, width);
}

bool TerminalScreen::attachToPrevious(char32_t ch) {
  // The character before the cursor: on the cursor's cell while a wrap is pending, else just
  // left of it, and the left half of a wide one.
  int x = pendingWrap_ ? x_ : x_ - 1;
  if (x < 0) return false;
  Line& r = row(y_);
  if (r[static_cast<size_t>(x)].width() == 0 && x > 0) --x;
  Cell& cell = r[static_cast<size_t>(x)];
  if (cell.ch == 0) return false;
  std::u32string text = textOf(cell);
  const int width = terminalCharWidth(ch);
  if (width != 0) {
    const bool afterJoiner = text.back() == 0x200d;
    const bool flag = regionalIndicator(ch) && text.size() == 1 && regionalIndicator(text[0]);
    const bool tone = skinTone(ch) && text.size() == 1 && cell.width() == 2;
    if (!afterJoiner && !flag && !tone) return false;
  }
  if (text.size() >= static_cast<size_t>(TerminalCell::kMaxCharacters)) return width == 0;  // full: a mark is dropped
  text.push_back(ch);
  const auto index = clusterOf(text);
  if (!index) return width == 0;
  cell.ch = Cell::kClusterBit | *index;
  if (regionalIndicator(ch) && cell.width() == 1 && !pendingWrap_ && x == x_ - 1) {
    // A flag is two columns wide, like the emoji it shows: its second letter's column is its
    // right half.
    Cell& right = r[static_cast<size_t>(x_)];
    right = blank();
    right.ch = 0;
    right.setWidth(0);
    cell.setWidth(2);
    int& u = used(y_);
    u = std::max(u, x_ + 1);
    if (x_ + 1 >= columns_) {
      if (autowrap_) pendingWrap_ = true;
    } else {
      ++x_;
    }
  }
  return true;
}

void TerminalScreen::put(char32_t ch, int width) {
  wrapIfPending();
  if (width > columns_) return;
  if (x_ + width > columns_) {
    // A wide character that does not fit at the end of the line goes to the next one, with
    // or without autowrap.
    lineFeed();
    x_ = 0;
  }
  if (insert_) insertCells(width);
  Line& r = row(y_);
  Cell& cell = r[static_cast<size_t>(x_)];
  cell = blank();
  cell.ch = ch;
  cell.setWidth(width);
  if (width == 2) {
    // The right half keeps the attributes it had; only its character goes.
    Cell& right = r[static_cast<size_t>(x_ + 1)];
    right.ch = 0;
    right.setWidth(0);
  }
  int& u = used(y_);
  u = std::max(u, x_ + width);
  // At the end of the line the cursor stays on the character it wrote.
  if (x_ + width >= columns_) {
    if (autowrap_) pendingWrap_ = true;
  } else {
    x_ += width;
  }
}

// ---- controls

// A control or escape that moves the cursor drops a pending wrap; one that leaves it where it
// is (a line feed that scrolls, a carriage return in the first column) keeps it.
void TerminalScreen::control(unsigned char c) {
  const int x = x_, y = y_;
  switch (c) {
    case 0x08:  // BS
      if (x_ > 0) --x_;
      break;
    case 0x09: tabForward(1); break;  // HT
    case 0x0a:                        // LF
    case 0x0b:                        // VT
    case 0x0c:                        // FF
      lineFeed();
      if (newlineMode_) x_ = 0;
      break;
    case 0x0d: x_ = 0; break;      // CR
    case 0x0e: shift_ = 1; break;  // SO
    case 0x0f: shift_ = 0; break;  // SI
    default: break;                // BEL and the rest: nothing to show
  }
  if (x != x_ || y != y_) pendingWrap_ = false;
}

void TerminalScreen::carriageReturnLineFeed() {
  // As the two controls one after the other: the wrap stays pending only when the cursor
  // was in the first column already and the line feed scrolled.
  const int x = x_, y = y_;
  x_ = 0;
  lineFeed();
  if (x != 0 || y != y_) pendingWrap_ = false;
}

void TerminalScreen::lineFeed() {
  if (y_ == bottom_) {
    // A screen of one row is erased, not scrolled (scrollUp knows).
    if (top_ == 0 && bottom_ == rows_ - 1 && rows_ > 1) scrollScreenUpOne();
    else scrollUp(top_, bottom_, 1);
  } else if (y_ < rows_ - 1) {
    ++y_;
  }
}

void TerminalScreen::reverseIndex() {
  if (y_ == top_) scrollDown(top_, bottom_, 1);
  else if (y_ > 0) --y_;
}

void TerminalScreen::pushScrollback(const Line& line, int extent, TerminalLineSize size) {
  // The blank cells that end most lines are not kept: a line read back from the scrollback
  // is filled with blanks to the width it is shown at.
  size_t used = static_cast<size_t>(extent);
  while (used > 0 && isDefaultBlank(line[used - 1])) --used;
  bool dropped = false;
  KeptLine& kept = scrollback_.push(static_cast<size_t>(kMaxScrollback), dropped);
  if (dropped) ++droppedLines_;
  kept.lineSize = size;
  // A wide character reads as wide only when its right half follows it. A line of narrow
  // characters only, most lines, has nothing to change: the cell after the kept ones is a
  // default blank, narrow too.
  Cell* out = kept.resizeForOverwrite(used);
  if (!copyCellsSeeingWidths(out, line.data(), used, 1u << Cell::kWidthShift, ~Cell::kStyleMask)) return;
  for (size_t x = 0; x < used; ++x) {
    if (kept[x].width() != 0) kept[x].setWidth(x + 1 < line.size() && line[x + 1].width() == 0 ? 2 : 1);
  }
}

void TerminalScreen::scrollScreenUpOne() {
  Grid& g = *grid_;
  const auto s = static_cast<size_t>(g.top);
  Line& r = g.rows[s];
  int& u = g.used[s];
  if (grid_ == &main_) pushScrollback(r, u, g.sizes[s]);
  const Cell fill = blank();
  if (isDefaultBlank(fill)) {
    // Past the used cells everything is a default blank already.
    fillCells(r.data(), static_cast<size_t>(u), fill);
    u = 0;
  } else {
    fillCells(r.data(), r.size(), fill);
    u = columns_;
  }
  g.sizes[s] = TerminalLineSize::single;
  if (++g.top == rows_) g.top = 0;
}

void TerminalScreen::scrollUp(int top, int bottom, int count) {
  const int height = bottom - top + 1;
  if (count >= height) {
    eraseRows(top, bottom);
    return;
  }
  const bool keep = grid_ == &main_ && top == 0;
  if (top == 0 && bottom == rows_ - 1) {
    // The whole screen: the ring turns, and the rows that come round are cleared.
    for (int i = 0; i < count; ++i) scrollScreenUpOne();
    return;
  }
  if (keep)
    for (int i = 0; i < count; ++i) pushScrollback(row(i), used(i), grid_->sizes[slot(*grid_, i)]);
  for (int y = top; y + count <= bottom; ++y) swapRows(y, y + count);
  eraseRows(bottom - count + 1, bottom);
}

void TerminalScreen::scrollDown(int top, int bottom, int count) {
  const int height = bottom - top + 1;
  if (count >= height) {
    eraseRows(top, bottom);
    return;
  }
  for (int y = bottom; y - count >= top; --y) swapRows(y, y - count);
  eraseRows(top, top + count - 1);
}

void TerminalScreen::eraseCells(int y, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, columns_);
  if (from >= to) return;
  Line& r = row(y);
  int& u = used(y);
  const Cell fill = blank();
  if (isDefaultBlank(fill)) {
    // Past the used cells everything is a default blank already.
    if (from >= u) return;
    std::fill(r.begin() + from, r.begin() + std::min(to, u), fill);
    if (to >= u) u = from;
  } else {
    std::fill(r.begin() + from, r.begin() + to, fill);
    u = std::max(u, to);
  }
}

void TerminalScreen::eraseRows(int from, int to) {
  for (int y = std::max(from, 0); y <= to && y < rows_; ++y) {
    eraseCells(y, 0, columns_);
    grid_->sizes[slot(*grid_, y)] = TerminalLineSize::single;
  }
}

void TerminalScreen::eraseUnguardedCells(int y, int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, columns_);
  Line& r = row(y);
  for (int x = from; x < to; ++x) {
    Cell& c = r[static_cast<size_t>(x)];
    if (styles_[c.style()].guarded) continue;
    // A selective erase takes the character only; the cell keeps its rendition.
    c.ch = 0;
    if (c.width() == 0) c.setWidth(1);
  }
}

void TerminalScreen::scrollColumns(int count, bool left) {
  count = std::min(count, columns_);
  const Cell fill = blank();
  for (int y = top_; y <= bottom_; ++y) {
    Line& r = row(y);
    if (left) {
      std::move(r.begin() + count, r.end(), r.begin());
      std::fill(r.end() - count, r.end(), fill);
    } else {
      std::move_backward(r.begin(), r.end() - count, r.end());
      std::fill(r.begin(), r.begin() + count, fill);
    }
    // A wide character cut in two by the shift is a blank.
    for (int x = 0; x < columns_; ++x) {
      Cell& c = r[static_cast<size_t>(x)];
      const bool leftOfWide = x + 1 < columns_ && r[static_cast<size_t>(x + 1)].width() == 0;
      if (c.width() == 0 && (x == 0 || r[static_cast<size_t>(x - 1)].ch == 0)) {
        c.ch = 0;
        c.setWidth(1);
      } else if (c.width() == 2 && !leftOfWide) {
        c.ch = 0;
        c.setWidth(1);
      }
    }
    used(y) = columns_;
  }
}

void TerminalScreen::alignmentTest() {
  // Every cell an "E" in the default rendition, the margins the whole screen, the cursor home.
  for (int y = 0; y < rows_; ++y) {
    Line& r = row(y);
    Cell e;
    e.ch = U'E';
    std::fill(r.begin(), r.end(), e);
    used(y) = columns_;
    grid_->sizes[slot(*grid_, y)] = TerminalLineSize::single;
  }
  top_ = 0;
  bottom_ = rows_ - 1;
  x_ = y_ = 0;
  pendingWrap_ = false;
}

void TerminalScreen::insertCells(int count) {
  Line& r = row(y_);
  count = std::min(count, columns_ - x_);
  int& u = used(y_);
  std::move_backward(r.begin() + x_, r.end() - count, r.end());
  if (u > x_) u = std::min(columns_, u + count);
  const Cell fill = blank();
  std::fill(r.begin() + x_, r.begin() + x_ + count, fill);
  if (!isDefaultBlank(fill)) u = std::max(u, x_ + count);
}

void TerminalScreen::deleteCells(int count) {
  Line& r = row(y_);
  count = std::min(count, columns_ - x_);
  int& u = used(y_);
  std::move(r.begin() + x_ + count, r.end(), r.begin() + x_);
  const Cell fill = blank();
  std::fill(r.end() - count, r.end(), fill);
  if (!isDefaultBlank(fill)) u = columns_;
  else if (u > x_) u = std::max(x_, u - count);
}

void TerminalScreen::setCursor(int x, int y) {
  if (origin_) y = std::clamp(y, top_, bottom_);
  else y = std::clamp(y, 0, rows_ - 1);
  x_ = std::clamp(x, 0, columns_ - 1);
  y_ = y;
  pendingWrap_ = false;
}

void TerminalScreen::home() {
  const int x = x_, y = y_;
  x_ = 0;
  y_ = origin_ ? top_ : 0;
  if (x != x_ || y != y_) pendingWrap_ = false;
}

void TerminalScreen::tabForward(int count) {
  int x = x_;
  while (count-- > 0 && x < columns_ - 1) {
    ++x;
    while (x < columns_ - 1 && !tabs_[static_cast<size_t>(x)]) ++x;
  }
  if (x != x_) pendingWrap_ = false;
  x_ = x;
}

void TerminalScreen::tabBackward(int count) {
  int x = x_;
  while (count-- > 0 && x > 0) {
    --x;
    while (x > 0 && !tabs_[static_cast<size_t>(x)]) --x;
  }
  if (x != x_) pendingWrap_ = false;
  x_ = x;
}

void TerminalScreen::saveCursor() {
  saved_ = {x_, y_, pen_, cursorVisible_, !altScreen(), {charsets_[0], charsets_[1]}, shift_, origin_};
}

void TerminalScreen::restoreCursor() {
  pen_ = saved_.pen;
  penStyleKnown_ = false;
  cursorVisible_ = saved_.cursorVisible;
  charsets_[0] = saved_.charsets[0];
  charsets_[1] = saved_.charsets[1];
  shift_ = saved_.shift;
  origin_ = saved_.origin;
  const int x = x_, y = y_;
  x_ = std::clamp(saved_.x, 0, columns_ - 1);
  y_ = origin_ ? std::clamp(saved_.y, top_, bottom_) : std::clamp(saved_.y, 0, rows_ - 1);
  // A wrap still pending stays pending only where it was.
  if (x != x_ || y != y_) pendingWrap_ = false;
}

void TerminalScreen::setAltScreen(bool on) {
  // Entering the alternate screen clears it, also when it is shown already.
  if (on) {
    if (!altScreen()) altBufferId_ = nextBufferId_++;
    grid_ = &alt_;
    eraseRows(0, rows_ - 1);
  } else {
    grid_ = &main_;
  }
}

void TerminalScreen::reset() {
  pen_ = TerminalCell{};
  penStyleKnown_ = false;
  grid_ = &main_;
  eraseRows(0, rows_ - 1);
  x_ = y_ = 0;
  pendingWrap_ = false;
  top_ = 0;
  bottom_ = rows_ - 1;
  resetTabs();
  charsets_[0] = charsets_[1] = Charset::ascii;
  shift_ = 0;
  autowrap_ = true;
  origin_ = insert_ = newlineMode_ = cursorKeys_ = bracketedPaste_ = false;
  cursorVisible_ = true;
  mouseMode_ = TerminalMouseMode::none;
  reportMode_ = TerminalMouseReportMode::normal;
  reverseScreen_ = false;
  saved_ = {};
}

void TerminalScreen::escape(char intermediate, char final) {
  tidyStyles();
  if (intermediate == 0) {
    const int x = x_, y = y_;
    switch (final) {
      case '7': saveCursor(); break;
      case '8': restoreCursor(); break;
      case 'D': lineFeed(); break;  // IND
      case 'E':                     // NEL
        lineFeed();
        x_ = 0;
        break;
      case 'H':  // HTS
        tabs_[static_cast<size_t>(x_)] = true;
        break;
      case 'M': reverseIndex(); break;  // RI
      case 'c': reset(); break;         // RIS
      case 'V':                         // SPA: what follows is protected
      case 'W':                         // EPA
        pen_.guarded = final == 'V';
        penStyleKnown_ = false;
        break;
      default: break;                   // DECKPAM and DECKPNM change no key we send
    }
    if (final != '8' && (x != x_ || y != y_)) pendingWrap_ = false;
    return;
  }
  if (intermediate == '(' || intermediate == ')') {
    charsets_[intermediate == '(' ? 0 : 1] = final == '0' ? Charset::decGraphics : final == 'A' ? Charset::british : Charset::ascii;
    return;
  }
  if (intermediate == '#') {
    auto& size = grid_->sizes[slot(*grid_, y_)];
    switch (final) {
      case '3': size = TerminalLineSize::doubleTop; break;
      case '4': size = TerminalLineSize::doubleBottom; break;
      case '5': size = TerminalLineSize::single; break;
      case '6': size = TerminalLineSize::doubleWidth; break;
      case '8': alignmentTest(); break;
      default: break;
    }
  }
}

void TerminalScreen::csi(const TerminalCsi& seq, char final) {
  tidyStyles();
  // In origin mode a reported row counts from the region's top.
  const int reportedRow = y_ + 1 - (origin_ ? top_ : 0);
  if (seq.intermediate == ' ' && seq.leader == 0 && (final == '@' || final == 'A')) {
    scrollColumns(seq.n(0), final == '@');  // SL, SR
    return;
  }
  if (seq.intermediate == '"' && seq.leader == 0 && final == 'q') {  // DECSCA
    pen_.guarded = seq.arg(0, 0) == 1;
    penStyleKnown_ = false;
    return;
  }
  if (seq.intermediate != 0) return;  // DECSCUSR and the rest change nothing shown
  if (seq.leader == '?') {
    if (final == 'h' || final == 'l') modes(seq, final == 'h');
    else if (final == 'n' && seq.arg(0, 0) == 6) answers += "\x1b[?" + std::to_string(reportedRow) + ";" + std::to_string(x_ + 1) + "R";
    else if (final == 'J') {  // DECSED
      switch (seq.arg(0, 0)) {
        case 0:
          for (int y = y_; y < rows_; ++y) eraseUnguardedCells(y, y == y_ ? x_ : 0, columns_);
          break;
        case 1:
          for (int y = 0; y <= y_; ++y) eraseUnguardedCells(y, 0, y == y_ ? x_ + 1 : columns_);
          break;
        case 2:
          for (int y = 0; y < rows_; ++y) eraseUnguardedCells(y, 0, columns_);
          break;
        default: break;
      }
    } else if (final == 'K') {  // DECSEL
      switch (seq.arg(0, 0)) {
        case 0: eraseUnguardedCells(y_, x_, columns_); break;
        case 1: eraseUnguardedCells(y_, 0, x_ + 1); break;
        case 2: eraseUnguardedCells(y_, 0, columns_); break;
        default: break;
      }
    }
    return;
  }
  if (seq.leader == '>') {
    if (final == 'c' && seq.arg(0, 0) == 0) answers += "\x1b[>0;100;0c";
    return;
  }
  if (seq.leader != 0) return;
  const int n = seq.n(0);
  const int regionTop = origin_ ? top_ : 0;
  switch (final) {
    case '@': insertCells(n); break;  // ICH
    case 'A': setCursor(x_, y_ - n); break;
    case 'B': setCursor(x_, y_ + n); break;
    case 'C': setCursor(x_ + n, y_); break;
    case 'D': setCursor(x_ - n, y_); break;
    case 'E': setCursor(0, y_ + n); break;
    case 'F': setCursor(0, y_ - n); break;
    case 'G':
    case '`': setCursor(n - 1, y_); break;
    case 'H':
    case 'f': setCursor(seq.n(1) - 1, regionTop + n - 1); break;
    case 'd': setCursor(x_, regionTop + n - 1); break;
    case 'a': setCursor(x_ + n, y_); break;
    case 'e': setCursor(x_, y_ + n); break;
    case 'I': tabForward(n); break;
    case 'Z': tabBackward(n); break;
    case 'J':
      switch (seq.arg(0, 0)) {
        case 0:
          eraseCells(y_, x_, columns_);
          eraseRows(y_ + 1, rows_ - 1);
          break;
        case 1:
          eraseRows(0, y_ - 1);
          eraseCells(y_, 0, x_ + 1);
          break;
        case 2: eraseRows(0, rows_ - 1); break;
        default: break;  // 3 is the terminal's own: it erases the scrollback
      }
      break;
    case 'K':
      switch (seq.arg(0, 0)) {
        case 0: eraseCells(y_, x_, columns_); break;
        case 1: eraseCells(y_, 0, x_ + 1); break;
        case 2: eraseCells(y_, 0, columns_); break;
        default: break;
      }
      break;
    case 'X': eraseCells(y_, x_, x_ + n); break;
    case 'P': deleteCells(n); break;
    case 'L':
      if (y_ >= top_ && y_ <= bottom_) scrollDown(y_, bottom_, n);
      break;
    case 'M':
      if (y_ >= top_ && y_ <= bottom_) scrollUp(y_, bottom_, n);
      break;
    case 'S': scrollUp(top_, bottom_, n); break;
    case 'T':
      if (seq.count <= 1) scrollDown(top_, bottom_, n);
      break;
    case 'b':
      if (lastChar_ != 0) {
        const char32_t ch = lastChar_;
        const int times = std::min(n, rows_ * columns_);
        for (int i = 0; i < times; ++i) printCodepoint(ch);
      }
      break;
    case 'c':
      if (seq.arg(0, 0) == 0) answers += "\x1b[?1;2c";
      break;
    case 'g':
      if (seq.arg(0, 0) == 0) tabs_[static_cast<size_t>(x_)] = false;
      else if (seq.arg(0, 0) == 3) std::fill(tabs_.begin(), tabs_.end(), false);
      break;
    case 'h':
    case 'l':
      for (int i = 0; i < seq.count; ++i) {
        if (seq.value[i] == 4) insert_ = final == 'h';
        else if (seq.value[i] == 20) newlineMode_ = final == 'h';
      }
      break;
    case 'm': sgr(seq); break;
    case 'n':
      if (seq.arg(0, 0) == 5) answers += "\x1b[0n";
      else if (seq.arg(0, 0) == 6) answers += "\x1b[" + std::to_string(reportedRow) + ";" + std::to_string(x_ + 1) + "R";
      break;
    case 'r': {
      // A region needs two rows at least: one whose bottom is not below its top is ignored,
      // as a VT100 does (libvterm takes a region of one row).
      const int top = std::min(std::max(seq.arg(0, 1), 1) - 1, rows_);
      const int end = std::min(seq.arg(1, rows_), rows_);  // the row after the region
      if (end - 1 <= top) break;
      top_ = top;
      bottom_ = end - 1;
      home();
      break;
    }
    default: break;
  }
}

void TerminalScreen::modes(const TerminalCsi& seq, bool set) {
  for (int i = 0; i < seq.count; ++i) {
    if (!seq.given[i]) continue;
    switch (seq.value[i]) {
      case 1: cursorKeys_ = set; break;
      case 6:
        origin_ = set;
        home();
        break;
      case 5: reverseScreen_ = set; break;
      case 7: autowrap_ = set; break;
      case 25: cursorVisible_ = set; break;
      case 1047: setAltScreen(set); break;
      case 1048:
        if (set) saveCursor();
        else restoreCursor();
        break;
      case 1049:
        if (set) {
          saveCursor();
          setAltScreen(true);
        } else {
          setAltScreen(false);
          restoreCursor();
        }
        break;
      case 1000: mouseMode_ = set ? TerminalMouseMode::upDownScroll : TerminalMouseMode::none; break;
      case 1002: mouseMode_ = set ? TerminalMouseMode::upDownScrollDrag : TerminalMouseMode::none; break;
      case 1003: mouseMode_ = set ? TerminalMouseMode::upDownScrollMove : TerminalMouseMode::none; break;
      case 1005:
      case 1006:
      case 1015: {
        const auto which = seq.value[i] == 1005   ? TerminalMouseReportMode::utf
                           : seq.value[i] == 1006 ? TerminalMouseReportMode::sgr
                                                  : TerminalMouseReportMode::urxvt;
        if (set) reportMode_ = which;
        else if (reportMode_ == which) reportMode_ = TerminalMouseReportMode::normal;
        break;
      }
      case 2004: bracketedPaste_ = set; break;
      default: break;
    }
  }
}

void TerminalScreen::sgr(const TerminalCsi& seq) {
  penStyleKnown_ = false;
  if (seq.count == 0) {
    pen_ = TerminalCell{};
    return;
  }
  // Colour values keep their lowest byte.
  auto component = [&](int k) { return static_cast<uint32_t>(seq.value[k]) & 0xff; };
  for (int i = 0; i < seq.count;) {
    // Arguments joined by ':' form one group; the first names what the rest mean.
    int last = i;
    while (last + 1 < seq.count && seq.more[last]) ++last;
    const int v = seq.given[i] ? seq.value[i] : 0;
    int next = last + 1;
    TerminalColor* target = v == 38 ? &pen_.fg : v == 48 ? &pen_.bg : v == 58 ? &pen_.underlineColor : nullptr;
    if (target != nullptr && last > i) {
      // 38:5:n, 38:2:r:g:b, or 38:2:space:r:g:b.
      const int parts = last - i;
      if (seq.value[i + 1] == 5 && parts >= 2) {
        *target = {TerminalColor::Kind::indexed, static_cast<uint8_t>(component(i + 2)), 0};
      } else if (seq.value[i + 1] == 2 && parts >= 4) {
        const int first = parts >= 5 ? i + 3 : i + 2;
        *target = {TerminalColor::Kind::rgb, 0, (component(first) << 16) | (component(first + 1) << 8) | component(first + 2)};
      }
    } else if (target != nullptr) {
      // 38;5;n or 38;2;r;g;b.
      const int kind = i + 1 < seq.count ? seq.value[i + 1] : -1;
      if (kind == 5 && i + 2 < seq.count) {
        *target = {TerminalColor::Kind::indexed, static_cast<uint8_t>(component(i + 2)), 0};
        next = i + 3;
      } else if (kind == 2 && i + 4 < seq.count) {
        *target = {TerminalColor::Kind::rgb, 0, (component(i + 2) << 16) | (component(i + 3) << 8) | component(i + 4)};
        next = i + 5;
      } else {
        next = seq.count;
      }
    } else {
      switch (v) {
        case 0: pen_ = TerminalCell{}; break;
        case 1: pen_.bold = true; break;
        case 3: pen_.italic = true; break;
        case 4: {
          // 4:0 to 4:5 choose none, single, double, curly, dotted or dashed.
          const int kind = last == i ? 1 : seq.value[i + 1];
          pen_.underlineStyle = kind >= 0 && kind <= 5 ? static_cast<TerminalUnderline>(kind) : TerminalUnderline::single;
          pen_.underline = pen_.underlineStyle != TerminalUnderline::none;
          break;
        }
        case 5:
        case 6: pen_.blink = true; break;
        case 7: pen_.reverse = true; break;
        case 8: pen_.conceal = true; break;
        case 9: pen_.strike = true; break;
        case 21:
          pen_.underline = true;
          pen_.underlineStyle = TerminalUnderline::doubled;
          break;
        case 22: pen_.bold = false; break;
        case 23: pen_.italic = false; break;
        case 24:
          pen_.underline = false;
          pen_.underlineStyle = TerminalUnderline::none;
          break;
        case 25: pen_.blink = false; break;
        case 27: pen_.reverse = false; break;
        case 28: pen_.conceal = false; break;
        case 29: pen_.strike = false; break;
        case 53: pen_.overline = true; break;
        case 55: pen_.overline = false; break;
        case 59: pen_.underlineColor = {}; break;
        case 39: pen_.fg = {}; break;
        case 49: pen_.bg = {}; break;
        default:
          if (v >= 30 && v <= 37) pen_.fg = {TerminalColor::Kind::indexed, static_cast<uint8_t>(v - 30), 0};
          else if (v >= 40 && v <= 47) pen_.bg = {TerminalColor::Kind::indexed, static_cast<uint8_t>(v - 40), 0};
          else if (v >= 90 && v <= 97) pen_.fg = {TerminalColor::Kind::indexed, static_cast<uint8_t>(v - 90 + 8), 0};
          else if (v >= 100 && v <= 107) pen_.bg = {TerminalColor::Kind::indexed, static_cast<uint8_t>(v - 100 + 8), 0};
          break;
      }
    }
    i = next;
  }
}

// ---- size

void TerminalScreen::resizeGrid(Grid& g, int rows, int columns, Cell fill) {
  // Rows are kept from the top and cut or added at the bottom; cells likewise at the right.
  // Added cells take the pen.
  std::vector<Line> kept;
  kept.reserve(static_cast<size_t>(rows));
  for (int y = 0; y < rows; ++y) {
    if (y < rows_) {
      kept.push_back(std::move(g.rows[slot(g, y)]));
      kept.back().resize(static_cast<size_t>(columns), fill);
    } else {
      kept.emplace_back(static_cast<size_t>(columns), fill);
    }
  }
  g.rows = std::move(kept);
  g.used.resize(g.rows.size());
  for (size_t y = 0; y < g.rows.size(); ++y) g.used[y] = extentOf(g.rows[y]);
  // Line sizes do not survive a new width.
  g.sizes.assign(g.rows.size(), TerminalLineSize::single);
  g.top = 0;
}

void TerminalScreen::resize(int rows, int columns) {
  if (rows == rows_ && columns == columns_) return;
  tidyStyles();
  // The main screen's lines move the same whether it is shown or a full-screen program has
  // the alternate one: what no longer fits goes to the scrollback and comes back from it.
  // Under the alternate screen the main screen's cursor is the one saved on entering it, and
  // its pen the one saved with it.
  Grid* const shown = grid_;
  const bool onMain = shown == &main_;
  const bool savedOnMain = !onMain && saved_.onMain;
  int noCursor = -1;
  int& mainY = onMain ? y_ : savedOnMain ? saved_.y : noCursor;
  const Cell mainFill = blankOf(savedOnMain ? saved_.pen : pen_);
  const Cell shownFill = blank();
  grid_ = &main_;
  if (rows < rows_) {
    // Fewer rows: the blank rows at the bottom go first, then the top rows scroll into the
    // scrollback, as wide as they were written, so that the cursor's row stays on the screen.
    int last = rows_ - 1;
    for (; last >= rows; --last) {
      const Line& r = row(last);
      if (last == mainY || std::any_of(r.begin(), r.end(), [](const Cell& c) { return c.ch != 0; })) break;
    }
    const int scroll = last + 1 - rows;
    if (scroll > 0) {
      scrollUp(0, rows_ - 1, scroll);
      mainY -= scroll;
    }
  }
  resizeGrid(main_, rows, columns, mainFill);
  resizeGrid(alt_, rows, columns, onMain ? mainFill : shownFill);
  const int oldRows = rows_;
  rows_ = rows;
  const int oldColumns = columns_;
  columns_ = columns;
  if (rows > oldRows) {
    // More rows: lines come back from the scrollback above the screen.
    for (int added = rows - oldRows; added > 0 && !scrollback_.empty(); --added) {
      const KeptLine& line = scrollback_.back();
      scrollDown(0, rows_ - 1, 1);
      Line& top = row(0);
      for (int x = 0; x < columns_;) {
        Cell c = x < static_cast<int>(line.size()) ? line[static_cast<size_t>(x)] : Cell{};
        // A wide character whose right half would fall past the end, or a right half
        // without its left, is a blank here.
        const bool afterWide = x > 0 && top[static_cast<size_t>(x - 1)].width() == 2;
        if ((c.width() == 2 && x + 1 >= columns_) || (c.width() == 0 && !afterWide)) {
          c.ch = 0;
          c.setWidth(1);
        }
        top[static_cast<size_t>(x)] = c;
        if (c.width() == 2) {
          top[static_cast<size_t>(x + 1)] = mainFill;
          top[static_cast<size_t>(x + 1)].setWidth(0);
          x += 2;
        } else {
          top[static_cast<size_t>(x)].setWidth(1);
          ++x;
        }
      }
      used(0) = extentOf(top);
      grid_->sizes[slot(*grid_, 0)] = line.lineSize;
      scrollback_.popBack();
      ++mainY;
    }
  }
  grid_ = shown;
  // The scroll region is kept: a region to the last row still ends there, and a shorter one
  // ends at the last row at most.
  bottom_ = bottom_ == oldRows - 1 ? rows_ - 1 : std::min(bottom_, rows_ - 1);
  top_ = std::min(top_, bottom_);
  // Tab stops are kept; the new columns get the default ones.
  tabs_.resize(static_cast<size_t>(columns_), false);
  for (int x = oldColumns; x < columns_; ++x)
    if (x % 8 == 0) tabs_[static_cast<size_t>(x)] = true;
  // A wrap that was pending moves the cursor on when the line got longer; it is dropped
  // either way.
  if (pendingWrap_ && x_ < columns_ - 1) ++x_;
  pendingWrap_ = false;
  // A cursor pushed above the first row goes to the top as a cursor move would put it, so
  // in origin mode to the region's top.
  x_ = std::min(x_, columns_ - 1);
  if (y_ < 0) setCursor(x_, origin_ ? top_ : 0);
  else y_ = std::min(y_, rows_ - 1);
  if (savedOnMain) {
    // The main screen's cursor comes back where the one shown would have gone.
    saved_.x = std::min(saved_.x, columns_ - 1);
    saved_.y = std::clamp(saved_.y, 0, rows_ - 1);
  }
}

void TerminalScreen::eraseScrollbackOnly() {
  if (altScreen()) return;
  droppedLines_ += static_cast<int64_t>(scrollback_.size());
  scrollback_.clear();
}

TerminalLineSize TerminalScreen::lineSize(int index) const {
  const int sb = scrollbackLines();
  if (index < 0 || index >= sb + rows_) return TerminalLineSize::single;
  if (index < sb) return scrollback_[static_cast<size_t>(index)].lineSize;
  return grid_->sizes[slot(*grid_, index - sb)];
}

TerminalLine TerminalScreen::line(int index) const {
  const int sb = scrollbackLines();
  if (index < 0 || index >= sb + rows_) return {};
  TerminalLine l(static_cast<size_t>(columns_));
  if (index < sb) {
    const KeptLine& kept = scrollback_[static_cast<size_t>(index)];
    for (size_t x = 0; x < kept.size() && x < l.size(); ++x) l[x] = shown(kept[x]);
    return l;
  }
  const Line& r = row(index - sb);
  // A wide character reads as wide only when its right half follows it.
  for (size_t x = 0; x < l.size(); ++x) {
    l[x] = shown(r[x]);
    if (l[x].width == 0) continue;
    l[x].width = x + 1 < r.size() && r[x + 1].width() == 0 ? 2 : 1;
  }
  return l;
}

}  // namespace tarnwick::app
