// The page text operations on a page the size of a large catalog page: 200,000 lines, 10 MB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "harvest/page_text.h"

namespace {

constexpr int kLines = 200000;
constexpr size_t kLineBytes = 50;  // on average, so the page holds 10 MB

// HTML-like lines full of '<' and '"', so that a search cannot lean on a rare first byte.
harvest::Page MakePage() {
  static const std::string kShapes[] = {
      "<tr><td class=\"name\"><a href=\"program_page.php?id=",
      "  <p>\xCE\xEF\xE8\xF1\xE0\xED\xE8\xE5 line ",
      "<td align=\"right\">",
      "</td></tr>",
  };
  harvest::Page page;
  page.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    std::string line = kShapes[i % 4] + std::to_string(i);
    // Lengths spread from 20 to 80 bytes around the mean.
    const size_t target = kLineBytes - 30 + static_cast<size_t>(i * 7919 % 61);
    while (line.size() < target) line += line.size() % 9 == 0 ? '<' : 'x';
    page.push_back(std::move(line));
  }
  return page;
}

const harvest::Page& Page10MB() {
  static const harvest::Page page = MakePage();
  return page;
}

int64_t LineBytes(const harvest::Page& page) {
  int64_t total = 0;
  for (const std::string& line : page) total += static_cast<int64_t>(line.size());
  return total;
}

void BM_SearchToEndAbsentMarker(benchmark::State& state) {
  const harvest::Page& page = Page10MB();
  for (auto _ : state) {
    const harvest::SearchStop stop = harvest::SearchToEnd(page, 0, "<div class=\"absent\">");
    benchmark::DoNotOptimize(stop);
    if (stop.found) state.SkipWithError("marker found");
  }
  state.SetBytesProcessed(state.iterations() * LineBytes(page));
}
BENCHMARK(BM_SearchToEndAbsentMarker)->Unit(benchmark::kMillisecond);

// The run's page in hand is one list reused for every page fetched.
void BM_PageFromTextIntoReusedPage(benchmark::State& state) {
  const std::string text = harvest::TextOfPage(Page10MB());
  harvest::Page page;
  for (auto _ : state) {
    harvest::PageFromText(page, text);
    benchmark::DoNotOptimize(page.data());
  }
  if (page.size() != static_cast<size_t>(kLines)) state.SkipWithError("wrong line count");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PageFromTextIntoReusedPage)->Unit(benchmark::kMillisecond);

// Every line allocated anew, and freed again with the page.
void BM_PageFromTextIntoNewPage(benchmark::State& state) {
  const std::string text = harvest::TextOfPage(Page10MB());
  for (auto _ : state) {
    harvest::Page page;
    harvest::PageFromText(page, text);
    benchmark::DoNotOptimize(page.data());
    if (page.size() != static_cast<size_t>(kLines)) state.SkipWithError("wrong line count");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PageFromTextIntoNewPage)->Unit(benchmark::kMillisecond);

void BM_TextOfPage(benchmark::State& state) {
  const harvest::Page& page = Page10MB();
  int64_t bytes = 0;
  for (auto _ : state) {
    const std::string text = harvest::TextOfPage(page);
    benchmark::DoNotOptimize(text.data());
    bytes = static_cast<int64_t>(text.size());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_TextOfPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
