/*
 * Each function writes the PDF bytes into a fresh temporary folder through TempPdf, runs one
 * poppler command-line tool on that file through runProgram, and returns or parses what the tool
 * prints. The folder is removed when TempPdf leaves scope, including when runProgram throws.
 * pdfWords parses the word boxes of pdftotext's -bbox output and unescapes their text. renderPage
 * has pdftoppm write a binary PGM beside the PDF, then reads its header and pixels.
 */
#include "printing/poppler.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "printing/cups_server.h"

namespace vandrel::testing {
namespace {

namespace fs = std::filesystem;

// The PDF in a temporary folder for as long as a tool needs it.
class TempPdf {
 public:
  explicit TempPdf(const std::string& bytes) {
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array and not a
    // string literal.
    char pattern[] = "/tmp/vandrel-pdf-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
    dir_ = pattern;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any tool opens it.
    std::ofstream(path(), std::ios::binary) << bytes;
  }
  ~TempPdf() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing, even while a runProgram
    // exception is unwinding.
    fs::remove_all(dir_, ignored);
  }
  std::string path() const { return (dir_ / "document.pdf").string(); }
  fs::path dir() const { return dir_; }

 private:
  fs::path dir_;
};

std::string htmlUnescape(std::string text) {
  // &amp; is replaced after the others, so escaped text such as &amp;lt; ends as &lt; and not as
  // <.
  for (auto [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, std::string(entity).size(), character);
  return text;
}

}  // namespace

std::string pdfFonts(const std::string& pdf) {
  TempPdf file(pdf);
  return runProgram({"pdffonts", file.path()});
}

std::string pdfInfo(const std::string& pdf) {
  TempPdf file(pdf);
  return runProgram({"pdfinfo", file.path()});
}

std::string pdfText(const std::string& pdf) {
  TempPdf file(pdf);
  return runProgram({"pdftotext", file.path(), "-"});
}

std::vector<PdfWord> pdfWords(const std::string& pdf) {
  TempPdf file(pdf);
  std::string html = runProgram({"pdftotext", "-bbox", file.path(), "-"});
  // The regex is compiled once. Coordinates may be signed decimals, and the word text is
  // everything up to the next tag, still entity-escaped.
  static const std::regex word(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::vector<PdfWord> words;
  for (std::sregex_iterator it(html.begin(), html.end(), word), end; it != end; ++it)
    words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]),
                     htmlUnescape((*it)[5])});
  return words;
}

GrayImage renderPage(const std::string& pdf, int dotsPerInch) {
  TempPdf file(pdf);
  std::string prefix = (file.dir() / "page").string();
  // -singlefile renders only the first page and names the output prefix.pgm with no page number.
  // -gray makes it a PGM.
  runProgram({"pdftoppm", "-gray", "-singlefile", "-r", std::to_string(dotsPerInch), file.path(), prefix});
  std::ifstream in(prefix + ".pgm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  GrayImage image;
  in >> magic >> image.width >> image.height >> maxValue;
  // This consumes the single whitespace byte that PGM puts between the maximum value and the
  // raster.
  in.get();
  // Only 8-bit P5 is accepted, so each pixel is exactly one byte.
  if (magic != "P5" || maxValue != 255) throw std::runtime_error("pdftoppm wrote an unexpected image");
  // The raster is width times height bytes, row by row, which is the layout GrayImage::at indexes.
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  return image;
}

}  // namespace vandrel::testing
