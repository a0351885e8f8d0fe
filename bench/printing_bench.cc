// Figures for printing: how long building a full page's text document and
// listing the printers take, and how long the main loop is held up while
// print commands run (they work on worker threads; the loop should only see
// the replies). Starts its own CUPS scheduler on loopback, as the tests do.
// Usage: printing_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/cups_printing.h"
#include "platform/pdf_text.h"
#include "printing/cups_server.h"
#include "services/native/printing.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / samples.size();
  std::printf("%-44s n=%-4zu median %7.2f ms  mean %7.2f ms  max %7.2f ms\n", what, samples.size(),
              samples[samples.size() / 2], mean, samples.back());
}

std::vector<double> timeRounds(int rounds, const std::function<void()>& work) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    work();
    samples.push_back(millisecondsSince(start));
  }
  return samples;
}

std::string fullPageOfText() {
  const std::string words[] = {"invoice", "total", "amount", "delivery", "customer", "Straße", "order", "42.00"};
  std::string text;
  for (int line = 0; line < 70; ++line) {
    for (int word = 0; word < 12; ++word) text += words[(line * 7 + word) % 8] + " ";
    text += "\n";
  }
  return text;
}

// Runs `count` commands at once on the main loop and measures the longest
// gap between ticks of a 2 ms timer while they are in flight.
double longestLoopStall(int count, const std::function<void(vandrel::Reply)>& start) {
  int answered = 0;
  for (int i = 0; i < count; ++i)
    start(vandrel::Reply("bench", [&answered](vandrel::CommandOutcome) { ++answered; }));
  auto last = Clock::now();
  double longest = 0;
  while (answered < count) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
    longest = std::max(longest, millisecondsSince(last) - 2.0);
    last = Clock::now();
  }
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  std::string page = fullPageOfText();
  std::string cyrillicPage;
  for (int i = 0; i < 800; ++i) cyrillicPage += "Счёт ";

  report("text document, full page (Latin)", timeRounds(rounds, [&] { vandrel::pdf::buildTextDocument(page); }));
  report("text document, full page (boxes)",
         timeRounds(rounds, [&] { vandrel::pdf::buildTextDocument(cyrillicPage); }));

  vandrel::testing::CupsServer server;
  server.addPdfQueue("Office", "Front office");
  server.addPdfQueue("Label");
  server.setDefault("Label");
  server.useFromThisProcess();
  vandrel::CupsPrintingService cups;
  report("listing printers (CUPS, 2 queues)", timeRounds(rounds, [&] { cups.listPrinters(); }));

  const int inFlight = 20;
  std::printf("main loop's longest stall, %d getAvailablePrinters at once: %.2f ms\n", inFlight,
              longestLoopStall(inFlight, [](vandrel::Reply r) { vandrel::printing::getAvailablePrinters(std::move(r)); }));
  std::printf("main loop's longest stall, %d print(text) at once:          %.2f ms\n", inFlight,
              longestLoopStall(inFlight, [&](vandrel::Reply r) {
                vandrel::printing::print(std::nullopt, std::nullopt, page, "Front office", std::move(r));
              }));
  server.waitForEndedJobs("Office", inFlight, std::chrono::seconds(120));
  return 0;
}
