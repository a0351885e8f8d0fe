// The text document, looked at with poppler's tools: what fonts it names,
// where pdftotext finds the words, and what a rendering shows.
#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "platform/pdf_text.h"
#include "printing/poppler.h"

namespace vandrel {
namespace {

using namespace testing;

constexpr double kLeft = pdf::kMargin;
constexpr double kRight = pdf::kPageWidth - pdf::kMargin;
constexpr double kTop = pdf::kMargin;                       // from the top of the page
constexpr double kBottom = pdf::kPageHeight - pdf::kMargin;  // from the top of the page
constexpr double kLineHeight = 11.1;                         // Helvetica's ascent minus descent at 12 points
constexpr double kSpace = 3.336;                             // Helvetica's space at 12 points
constexpr double kSlack = 0.5;

// Words grouped into lines by their vertical position, top first.
std::vector<std::vector<PdfWord>> linesOf(const std::vector<PdfWord>& words) {
  std::map<long, std::vector<PdfWord>> byLine;
  for (const auto& word : words) byLine[std::lround(word.yMin * 10)].push_back(word);
  std::vector<std::vector<PdfWord>> lines;
  for (auto& [y, line] : byLine) {
    std::sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.xMin < b.xMin; });
    lines.push_back(line);
  }
  return lines;
}

TEST(TextDocument, IsOneA4PageInTheStandardHelveticaNotEmbedded) {
  std::string pdf = pdf::buildTextDocument("Hello");
  ASSERT_TRUE(pdf.starts_with("%PDF-"));
  std::string info = pdfInfo(pdf);
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Page size:       595.276 x 841.89 pts (A4)"), std::string::npos) << info;
  std::string fonts = pdfFonts(pdf);
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(\nHelvetica\s+Type 1\s+WinAnsi\s+no\s)"))) << fonts;
}

TEST(TextDocument, ThreeShortLinesStartAtTheTopLeftOfTheMarginsOneLineApart) {
  auto lines = linesOf(pdfWords(pdf::buildTextDocument("First line\nSecond\nThird")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(lines[0][0].text, "First");
  EXPECT_EQ(lines[1][0].text, "Second");
  EXPECT_EQ(lines[2][0].text, "Third");
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NEAR(lines[i][0].xMin, kLeft, kSlack);
    EXPECT_NEAR(lines[i][0].yMin, kTop + i * kLineHeight, kSlack) << "line " << i;
  }
}

TEST(TextDocument, AnEmptyTextGivesOneBlankPage) {
  std::string pdf = pdf::buildTextDocument("");
  EXPECT_NE(pdfInfo(pdf).find("Pages:           1\n"), std::string::npos);
  EXPECT_TRUE(pdfWords(pdf).empty());
}

TEST(TextDocument, WrapsBetweenWordsAtTheRightMargin) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += (i % 3 ? "word " : "longerword ");
  auto lines = linesOf(pdfWords(pdf::buildTextDocument(text)));
  ASSERT_GT(lines.size(), 2u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_NEAR(lines[i].front().xMin, kLeft, kSlack);
    EXPECT_LE(lines[i].back().xMax, kRight + kSlack);
    // The next line's first word would not have fitted after a space.
    const PdfWord& next = lines[i + 1].front();
    EXPECT_GT(lines[i].back().xMax + kSpace + (next.xMax - next.xMin), kRight);
  }
}

TEST(TextDocument, AWordWiderThanTheLineBreaksAtTheLastCharacterThatFits) {
  // W is 11.328 points wide: 41 fit after "ab ", 42 on a full line.
  auto lines = linesOf(pdfWords(pdf::buildTextDocument("ab " + std::string(100, 'W'))));
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0].size(), 2u);
  EXPECT_EQ(lines[0][0].text, "ab");
  EXPECT_EQ(lines[0][1].text, std::string(41, 'W'));
  EXPECT_EQ(lines[1][0].text, std::string(42, 'W'));
  EXPECT_EQ(lines[2][0].text, std::string(17, 'W'));
  EXPECT_LE(lines[0][1].xMax, kRight + kSlack);
  EXPECT_NEAR(lines[1][0].xMin, kLeft, kSlack);
}

TEST(TextDocument, EveryWhiteSpaceCharacterIsOneSpaceWide) {
  for (const char* space : {" ", "\t", "\r", "\u2003", "\u3000"}) {
    SCOPED_TRACE(space);
    auto lines = linesOf(pdfWords(pdf::buildTextDocument(std::string("a") + space + "b")));
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 2u);
    EXPECT_NEAR(lines[0][1].xMin - lines[0][0].xMax, kSpace, 0.05);
  }
}

TEST(TextDocument, ANoBreakSpaceKeepsItsWordsOnOneLine) {
  // After 40 W and a space, 25.4 points are left: "ab" would fit, "ab cd" not.
  auto lines = linesOf(pdfWords(pdf::buildTextDocument(std::string(40, 'W') + " ab\u00A0cd")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 1u);
  EXPECT_NEAR(lines[1].front().xMin, kLeft, kSlack);
}

TEST(TextDocument, Latin1CharactersAreDrawnWithTheFont) {
  std::string text = pdfText(pdf::buildTextDocument("Grüße, café à 10 °C ±½"));
  EXPECT_NE(text.find("Grüße, café à 10 °C ±½"), std::string::npos) << text;
}

TEST(TextDocument, TextLongerThanThePageStopsAtTheBottomMargin) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += "Line " + std::to_string(i) + "\n";
  std::string pdf = pdf::buildTextDocument(text);
  EXPECT_NE(pdfInfo(pdf).find("Pages:           1\n"), std::string::npos);
  auto lines = linesOf(pdfWords(pdf));
  // 728.5 points of content hold 65 lines of 11.1 points.
  ASSERT_EQ(lines.size(), 65u);
  EXPECT_EQ(lines.back()[1].text, "65");
  EXPECT_LE(lines.back().back().yMax, kBottom + kSlack);
}

// Whether any pixel of the column at `x` points is dark between the two
// heights (points from the top).
bool darkColumn(const GrayImage& image, double scale, double x, double top, double bottom) {
  int column = static_cast<int>(x * scale);
  for (int row = static_cast<int>(top * scale); row <= static_cast<int>(bottom * scale); ++row)
    if (image.at(column, row) < 128) return true;
  return false;
}

TEST(TextDocument, LettersWithoutAGlyphAreCrossedBoxesAndTheSpacesStay) {
  // Three boxes, a space, one box, a space, three boxes: each box 6 points.
  std::string pdf = pdf::buildTextDocument("Дом и сад");
  EXPECT_TRUE(pdfWords(pdf).empty());
  const int dpi = 288;
  const double scale = dpi / 72.0;
  GrayImage page = renderPage(pdf, dpi);
  double top = kTop - 1, bottom = kTop + kLineHeight + 1;
  struct Span {
    double from, to;
    bool inked;
  };
  const Span spans[] = {{0, 18, true},           {18.8, 20.5, false}, {21.336, 27.336, true},
                        {28.1, 29.9, false},     {30.672, 48.672, true}, {49.5, 60, false}};
  for (const Span& span : spans) {
    for (double x = span.from + 0.3; x < span.to - 0.3; x += 0.25) {
      ASSERT_EQ(darkColumn(page, scale, kLeft + x, top, bottom), span.inked) << "at " << x << " points";
    }
  }
  // The box is 12 points high around the line's middle, crossed: its centre
  // is inked, the middle of its left and right halves is not.
  double middle = kTop + kLineHeight / 2;
  auto dark = [&](double x, double y) { return page.at(int((kLeft + x) * scale), int(y * scale)) < 128; };
  EXPECT_TRUE(dark(3, middle));
  EXPECT_FALSE(dark(1.2, middle));
  EXPECT_FALSE(dark(4.8, middle));
  EXPECT_TRUE(dark(3, middle - 5.8) || dark(3, middle - 6.2));  // the top edge
}

TEST(TextDocument, ControlCharactersAndC1CodesAreBoxesToo) {
  // U+0007 and U+0080 have no glyph: each takes a 6-point box, so "b" starts
  // 12 points after "a" ends.
  auto words = pdfWords(pdf::buildTextDocument("a\x07\u0080" "b"));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_NEAR(words[1].xMin - words[0].xMax, 12.0, 0.05);
}

}  // namespace
}  // namespace vandrel
