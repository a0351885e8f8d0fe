#include "platform/pdf_text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include <hpdf.h>

namespace vandrel::pdf {
namespace {

constexpr double kContentWidth = kPageWidth - 2 * kMargin;
constexpr double kContentHeight = kPageHeight - 2 * kMargin;
constexpr double kFitTolerance = 1e-6;

// ---- Characters ----------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8 leniently: each malformed sequence gives one U+FFFD.
std::u32string decodeUtf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= kSmallest[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    out.push_back(valid ? cp : kReplacement);
    i += valid ? length : 1;
  }
  return out;
}

// Unicode's White_Space characters, the line feed aside.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Spaces that join the words on either side instead of separating them.
bool isNoBreakSpace(char32_t c) { return c == 0xA0 || c == 0x2007 || c == 0x202F; }

// The characters that Helvetica in WinAnsiEncoding draws as ISO-8859-1 does.
bool hasGlyph(char32_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF); }

// ---- Layout --------------------------------------------------------------

struct FontMetrics {
  std::array<double, 256> width{};  // in points, by WinAnsi byte
  double ascent = 0;                // in points
  double lineHeight = 0;
  double space() const { return width[' ']; }
};

// One character of a word: a glyph of the font or a placeholder box.
struct Glyph {
  unsigned char byte;  // 0 for a placeholder
  double width;
};

struct TextRun {
  double x;
  int line;
  std::string bytes;
};

struct Placeholder {
  double x;
  int line;
};

struct Layout {
  std::vector<TextRun> runs;
  std::vector<Placeholder> boxes;
};

// Places words on lines from the top of the content box down, until the text
// ends or the page is full.
class LineBreaker {
 public:
  LineBreaker(const FontMetrics& metrics)
      : metrics_(metrics), maxLines_(static_cast<int>(std::floor(kContentHeight / metrics.lineHeight + kFitTolerance))) {}

  bool full() const { return line_ >= maxLines_; }

  // White space is drawn as the font's space, so that a reader that copies or
  // searches the text finds the words apart; spaces past the right edge only
  // move the pen.
  void space() {
    if (!full() && x_ + metrics_.space() <= kContentWidth + kFitTolerance) appendToRun(' ');
    x_ += metrics_.space();
  }

  void endLine() {
    ++line_;
    x_ = 0;
    openRun_ = kNoRun;
  }

  void word(const std::vector<Glyph>& glyphs) {
    double width = widthOf(glyphs, 0, glyphs.size());
    if (x_ + width <= kContentWidth + kFitTolerance) return emit(glyphs, 0, glyphs.size());
    if (width <= kContentWidth + kFitTolerance) {
      endLine();
      return emit(glyphs, 0, glyphs.size());
    }
    breakInside(glyphs);
  }

  Layout take() { return std::move(layout_); }

 private:
  // A word wider than the whole line: as much as fits on this line, the rest
  // on the next ones.
  void breakInside(const std::vector<Glyph>& glyphs) {
    size_t from = 0;
    while (from < glyphs.size() && !full()) {
      size_t to = from;
      double width = 0;
      while (to < glyphs.size() && x_ + width + glyphs[to].width <= kContentWidth + kFitTolerance)
        width += glyphs[to++].width;
      if (to == from) {
        if (x_ > 0) {
          endLine();
          continue;
        }
        ++to;  // a single glyph wider than the line still takes a line
      }
      emit(glyphs, from, to);
      from = to;
      if (from < glyphs.size()) endLine();
    }
  }

  static double widthOf(const std::vector<Glyph>& glyphs, size_t from, size_t to) {
    double width = 0;
    for (size_t i = from; i < to; ++i) width += glyphs[i].width;
    return width;
  }

  void emit(const std::vector<Glyph>& glyphs, size_t from, size_t to) {
    if (full()) return;
    for (size_t i = from; i < to; ++i) {
      if (glyphs[i].byte == 0) {
        layout_.boxes.push_back({x_, line_});
        openRun_ = kNoRun;
      } else {
        appendToRun(glyphs[i].byte);
      }
      x_ += glyphs[i].width;
    }
  }

  // Continues the text run that ends where the pen is, or starts one there.
  void appendToRun(unsigned char byte) {
    if (openRun_ == kNoRun) {
      openRun_ = layout_.runs.size();
      layout_.runs.push_back(TextRun{x_, line_, {}});
    }
    layout_.runs[openRun_].bytes.push_back(static_cast<char>(byte));
  }

  const FontMetrics& metrics_;
  const int maxLines_;
  static constexpr size_t kNoRun = static_cast<size_t>(-1);
  int line_ = 0;
  double x_ = 0;
  size_t openRun_ = kNoRun;  // the run that ends at the pen, if any
  Layout layout_;
};

Glyph glyphOf(char32_t c, const FontMetrics& metrics) {
  if (hasGlyph(c)) return {static_cast<unsigned char>(c), metrics.width[c]};
  if (isNoBreakSpace(c)) return {' ', metrics.space()};
  return {0, kPlaceholderWidth};
}

Layout layOut(std::string_view utf8Text, const FontMetrics& metrics) {
  LineBreaker lines(metrics);
  std::vector<Glyph> word;
  auto endWord = [&] {
    if (!word.empty()) lines.word(word);
    word.clear();
  };
  for (char32_t c : decodeUtf8(utf8Text)) {
    if (lines.full()) break;
    if (c == U'\n') {
      endWord();
      lines.endLine();
    } else if (isWhiteSpace(c) && !isNoBreakSpace(c)) {
      endWord();
      lines.space();
    } else {
      word.push_back(glyphOf(c, metrics));
    }
  }
  endWord();
  return lines.take();
}

// ---- Drawing with libharu --------------------------------------------------

// libharu reports errors to a handler and keeps them set until reset; the
// handler keeps the first one so the build can fail with it.
struct ErrorState {
  HPDF_STATUS error = HPDF_OK;
  HPDF_STATUS detail = 0;
  bool readingStream = false;
};

void HPDF_STDCALL onError(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
  auto* state = static_cast<ErrorState*>(data);
  // Reading the saved document ends with "end of stream" even when every
  // byte was read.
  if (state->readingStream && error == HPDF_STREAM_EOF) return;
  if (state->error == HPDF_OK) {
    state->error = error;
    state->detail = detail;
  }
}

void throwIfFailed(const ErrorState& state, const char* step) {
  if (state.error == HPDF_OK) return;
  char text[160];
  std::snprintf(text, sizeof text, "the PDF document builder failed to %s (libharu error 0x%04X, detail %u)", step,
                static_cast<unsigned>(state.error), static_cast<unsigned>(state.detail));
  throw PdfError(text);
}

FontMetrics measure(HPDF_Font font) {
  FontMetrics metrics;
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    HPDF_BYTE one = static_cast<HPDF_BYTE>(byte);
    metrics.width[byte] = HPDF_Font_TextWidth(font, &one, 1).width * kFontSize / 1000.0;
  }
  metrics.ascent = HPDF_Font_GetAscent(font) * kFontSize / 1000.0;
  metrics.lineHeight = (HPDF_Font_GetAscent(font) - HPDF_Font_GetDescent(font)) * kFontSize / 1000.0;
  return metrics;
}

double lineTop(int line, const FontMetrics& metrics) { return kPageHeight - kMargin - line * metrics.lineHeight; }

// Text and paths go in separate blocks: a path inside BeginText/EndText is an
// error in libharu.
void draw(HPDF_Page page, HPDF_Font font, const Layout& layout, const FontMetrics& metrics) {
  if (!layout.runs.empty()) {
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, font, kFontSize);
    for (const TextRun& run : layout.runs)
      HPDF_Page_TextOut(page, kMargin + run.x, lineTop(run.line, metrics) - metrics.ascent, run.bytes.c_str());
    HPDF_Page_EndText(page);
  }
  if (!layout.boxes.empty()) {
    HPDF_Page_SetLineWidth(page, 1);
    HPDF_Page_SetRGBStroke(page, 0, 0, 0);
    for (const Placeholder& box : layout.boxes) {
      // Centred on the line's height.
      double left = kMargin + box.x;
      double bottom = lineTop(box.line, metrics) - metrics.lineHeight / 2 - kPlaceholderHeight / 2;
      double right = left + kPlaceholderWidth, top = bottom + kPlaceholderHeight;
      HPDF_Page_Rectangle(page, left, bottom, kPlaceholderWidth, kPlaceholderHeight);
      HPDF_Page_MoveTo(page, left, bottom);
      HPDF_Page_LineTo(page, right, top);
      HPDF_Page_MoveTo(page, left, top);
      HPDF_Page_LineTo(page, right, bottom);
    }
    HPDF_Page_Stroke(page);
  }
}

std::string saveToBytes(HPDF_Doc pdf, ErrorState& state) {
  HPDF_SaveToStream(pdf);
  throwIfFailed(state, "save the document");
  HPDF_UINT32 size = HPDF_GetStreamSize(pdf);
  std::string bytes(size, '\0');
  HPDF_UINT32 read = size;
  state.readingStream = true;
  HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read);
  state.readingStream = false;
  HPDF_ResetError(pdf);
  throwIfFailed(state, "read the saved document");
  if (read != size) throw PdfError("the PDF document builder returned a cut document");
  return bytes;
}

}  // namespace

std::string buildTextDocument(std::string_view utf8Text) {
  ErrorState state;
  std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, void (*)(HPDF_Doc)> pdf(HPDF_New(onError, &state), HPDF_Free);
  if (!pdf) throw PdfError("the PDF document builder could not create a document");

  HPDF_SetCompressionMode(pdf.get(), HPDF_COMP_ALL);
  HPDF_Page page = HPDF_AddPage(pdf.get());
  HPDF_Page_SetWidth(page, kPageWidth);
  HPDF_Page_SetHeight(page, kPageHeight);
  HPDF_Font font = HPDF_GetFont(pdf.get(), "Helvetica", "WinAnsiEncoding");
  throwIfFailed(state, "set up the page");

  FontMetrics metrics = measure(font);
  draw(page, font, layOut(utf8Text, metrics), metrics);
  throwIfFailed(state, "draw the text");
  return saveToBytes(pdf.get(), state);
}

}  // namespace vandrel::pdf
