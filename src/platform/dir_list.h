// Folder listings that yield each item's name, kind and last-write time
// without opening the item (on Windows from the listing itself, on Linux
// with one stat of the item relative to the open folder). A listing keeps
// its position while it is held, so a long folder can be read in several
// sittings.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/error.h"

namespace qv::platform {

struct DirItem {
  std::filesystem::path name;  // one component, never "." or ".."
  bool directory = false;
  // A link, junction or other reparse point, or (on Linux) a folder on
  // another file system, which is where Windows would show a mount point.
  // Such an item is never to be followed.
  bool reparse_point = false;
  // Last write in milliseconds since 1970; none before 1970.
  std::optional<std::uint64_t> modified_ms;
};

// An item as the listing holds it: its name stays valid until the next
// read of the same listing. For walks over many items, where a copy of
// every name would cost more than the listing.
struct DirItemRef {
  std::basic_string_view<std::filesystem::path::value_type> name;  // the native name
  bool directory = false;
  bool reparse_point = false;
  std::optional<std::uint64_t> modified_ms;
};

class DirListing {
 public:
  DirListing();
  DirListing(DirListing&&) noexcept;
  DirListing& operator=(DirListing&&) noexcept;
  ~DirListing();

  // Opens the listing of an existing folder. A link in place of the
  // folder itself is refused.
  static std::expected<DirListing, SysError> open(const std::filesystem::path& folder);

  // Opens the listing of the sub-folder `name` (one component) of this
  // listing's folder, relative to the folder this listing holds open, so
  // that nothing above it is looked up again. A link in its place is
  // refused, and so (on Linux) is a folder of another file system. Safe to
  // call from several threads at once, also while no thread reads items.
  std::expected<DirListing, SysError> open_child(const std::filesystem::path& name) const;

  // The next item; none when the listing is exhausted. A read error is
  // reported once; the listing may end after it. An item that vanishes
  // between being listed and being examined is passed over silently.
  std::expected<std::optional<DirItem>, SysError> next();
  // The same without copying the name.
  std::expected<std::optional<DirItemRef>, SysError> next_ref();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::platform
