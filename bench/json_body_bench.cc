// The JSON work of a file write and a file read, beside the JSON library
// doing the same, on the bodies the file benchmark sends.
//
//   BM_WriteBodyFlat / BM_WriteBodyLibrary   a 1 MiB text write body read
//       by the fast reader (the body's buffer kept) and by the library.
//   BM_ReadAnswerText / BM_ReadAnswerLibrary  a file's text written as a
//       JSON string directly and by the library's dump; the argument is the
//       text's size.
// Each counts bytes per second; a fresh copy of the body is made per
// iteration in both write cases (the reader takes it over).
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/base/flat_json.h"
#include "core/base/json_text.h"

namespace {

std::string file_text(std::size_t bytes) {
  std::string line = std::string(1008, 'x') + "quorvane bench!\n";
  std::string out;
  while (out.size() < bytes) out += line;
  out.resize(bytes);
  return out;
}

const std::string& write_body() {
  static const std::string body =
      nlohmann::json{{"root", "files"}, {"path", "w0.txt"}, {"content", file_text(1 << 20)}}.dump();
  return body;
}

void BM_WriteBodyFlat(benchmark::State& state) {
  for (auto _ : state) {
    std::string body = write_body();
    auto value = qv::json::parse_flat_object(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * write_body().size()));
}

void BM_WriteBodyLibrary(benchmark::State& state) {
  for (auto _ : state) {
    std::string body = write_body();
    auto value = nlohmann::json::parse(body, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * write_body().size()));
}

void BM_ReadAnswerText(benchmark::State& state) {
  const std::string text = file_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    qv::json::append_json_string(out, text);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ReadAnswerLibrary(benchmark::State& state) {
  const nlohmann::json value = file_text(static_cast<std::size_t>(state.range(0)));
  const std::string& text = value.get_ref<const std::string&>();
  for (auto _ : state) {
    std::string out = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_WriteBodyFlat);
BENCHMARK(BM_WriteBodyLibrary);
BENCHMARK(BM_ReadAnswerText)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ReadAnswerLibrary)->Arg(4096)->Arg(1 << 20);
BENCHMARK_MAIN();
