#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// The text document of the print command: a plain text laid out on one A4
// page as a PDF, with libharu.
//
//   page       A4 portrait, 595.2756 x 841.8898 points, 20 mm (56.6929 pt) margins
//   font       the standard Helvetica, 12 points, black, not embedded; lines
//              11.1 points apart (the font's ascent minus its descent)
//   lines      a line feed ends a line; a line wraps between words at the right
//              margin; a word wider than the whole line is broken at the last
//              character that fits
//   spaces     every white-space character is one space wide (a no-break space
//              keeps its words together); the spaces that end a wrapped line
//              hang in the margin, as in a word processor
//   glyphs     U+0020..U+007E and U+00A0..U+00FF are drawn with the font
//              (WinAnsiEncoding draws the same glyphs as ISO-8859-1 there);
//              every other character, control characters and U+0080..U+009F
//              included, is drawn as a crossed 6 x 12 point box
//   overflow   layout stops when the page is full; there is no second page
namespace vandrel::pdf {

struct PdfError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

constexpr double kPageWidth = 595.2756;
constexpr double kPageHeight = 841.8898;
constexpr double kMargin = 56.6929;
constexpr double kFontSize = 12.0;
constexpr double kPlaceholderWidth = 6.0;
constexpr double kPlaceholderHeight = 12.0;

// Builds the document from UTF-8 text (a malformed sequence counts as one
// character without a glyph) and returns the PDF's bytes. An empty text gives
// one blank page. Throws PdfError when libharu fails. Blocks for a few
// milliseconds: call it on a worker thread.
std::string buildTextDocument(std::string_view utf8Text);

}  // namespace vandrel::pdf
