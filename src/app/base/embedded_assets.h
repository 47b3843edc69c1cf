// The page of the desktop window, carried inside the program. The table is
// generated at build time from the built page (every file Brotli-compressed
// under its exact absolute path) together with the SHA-256 source
// expressions of its scripts, which the content security policy needs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::app {

struct EmbeddedFile {
  std::string_view path;                   // "/index.html", "/assets/..."
  std::span<const unsigned char> brotli;   // compressed bytes (RFC 7932)
};

namespace generated {
extern const EmbeddedFile kPageFiles[];
extern const std::size_t kPageFileCount;
extern const std::string_view kPageScriptHashes[];
extern const std::size_t kPageScriptHashCount;
extern const EmbeddedFile kIconFiles[];
extern const std::size_t kIconFileCount;
}  // namespace generated

// Decompresses a Brotli stream; none when it is damaged or truncated.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// The embedded page table.
class PageAssets {
 public:
  // The file's uncompressed bytes, decompressed anew on each call; none
  // when the exact path is not in the table or does not decompress.
  static std::optional<std::string> get(std::string_view path);
  // Every file with its compressed bytes, in path order.
  static std::span<const EmbeddedFile> list();
  // The script hashes ('sha256-...', sorted) followed by the document's
  // inline-script hashes; the page document has no inline script.
  static std::vector<std::string> script_hashes(std::string_view document_path);
};

// The application icons ("32x32.png", "128x128.png", "256x256.png").
std::optional<std::string> icon_png(std::string_view name);

}  // namespace qv::app
