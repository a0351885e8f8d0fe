#pragma once

#include <string>
#include <vector>

// Looks into PDF bytes with poppler's command-line tools.
namespace vandrel::testing {

std::string pdfFonts(const std::string& pdf);  // pdffonts' table
std::string pdfInfo(const std::string& pdf);   // pdfinfo's fields
std::string pdfText(const std::string& pdf);   // pdftotext's text

// The words pdftotext finds, with their boxes in points from the top left.
struct PdfWord {
  double xMin, yMin, xMax, yMax;
  std::string text;
};
std::vector<PdfWord> pdfWords(const std::string& pdf);

// The first page rendered in 8-bit grey (0 black, 255 white).
struct GrayImage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;
  unsigned char at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
GrayImage renderPage(const std::string& pdf, int dotsPerInch);

}  // namespace vandrel::testing
