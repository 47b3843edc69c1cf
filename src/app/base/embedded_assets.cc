#include "app/base/embedded_assets.h"

#include <brotli/decode.h>

namespace qv::app {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[16384];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    r = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input left over after the end of the stream is a damaged table too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
  for (const auto& f : files)
    if (f.path == path) return &f;
  return nullptr;
}

}  // namespace

std::span<const EmbeddedFile> PageAssets::list() {
  return {generated::kPageFiles, generated::kPageFileCount};
}

std::optional<std::string> PageAssets::get(std::string_view path) {
  const EmbeddedFile* f = find(list(), path);
  if (!f) return std::nullopt;
  return brotli_decompress(f->brotli);
}

std::vector<std::string> PageAssets::script_hashes(std::string_view /*document_path*/) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < generated::kPageScriptHashCount; ++i)
    out.emplace_back(generated::kPageScriptHashes[i]);
  return out;
}

std::optional<std::string> icon_png(std::string_view name) {
  const EmbeddedFile* f = find({generated::kIconFiles, generated::kIconFileCount}, name);
  if (!f) return std::nullopt;
  return brotli_decompress(f->brotli);
}

}  // namespace qv::app
