#include "core/search/folder_reader.h"

#include <algorithm>
#include <thread>

#include "core/base/mutex.h"
#include "core/files/components.h"
#include "core/files/relative_path.h"
#include "core/files/write_temps.h"

namespace qv::search {

namespace fs = std::filesystem;

namespace {

bool item_excluded(const std::vector<ExcludedBelow>& below, std::string_view name) {
  return std::any_of(below.begin(), below.end(), [&](const ExcludedBelow& e) {
    return e.rest.size() == 1 && files::component_eq_ignore_case(e.rest[0], name);
  });
}

std::vector<ExcludedBelow> descend(const std::vector<ExcludedBelow>& below, std::string_view name) {
  std::vector<ExcludedBelow> out;
  for (const auto& e : below)
    if (e.rest.size() > 1 && files::component_eq_ignore_case(e.rest[0], name))
      out.push_back({std::vector<std::string>(e.rest.begin() + 1, e.rest.end())});
  return out;
}

// Two readers beside the walk: each more makes the build a little faster
// on an idle machine but costs CPU for every file (the threads' syscalls
// on a shared descriptor table, their allocations freed by the walk, the
// items read on another core) and loses its gain once other work holds
// the cores.
constexpr unsigned kReaderThreadsMax = 2;

bool is_separator(fs::path::value_type c) {
  return c == fs::path::preferred_separator || c == fs::path::value_type('/');
}

// The full path of `name` below `folder` as operator/ joins them (a
// separator unless the folder ends with one), without parsing them.
fs::path::string_type joined(const fs::path::string_type& folder, std::basic_string_view<fs::path::value_type> name) {
  fs::path::string_type out;
  out.reserve(folder.size() + 1 + name.size());
  out = folder;
  if (!out.empty() && !is_separator(out.back())) out += fs::path::preferred_separator;
  out += name;
  return out;
}

unsigned reader_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw > 1 ? hw - 1 : 1u, 1u, kReaderThreadsMax);
}

}  // namespace

struct FolderReader::Shared {
  Mutex mu;
  CondVar work;  // readers: a folder queued, room freed, or stop
  CondVar read;  // the walk: a folder read
  // The queued folders as the sub-folder lists of the folders read, from
  // the next one not taken on: a heap with the list whose next folder the
  // walk reaches first on top. A list keeps its folders in walk order, so
  // the top's next folder is the first of all; and the heap holds one
  // element per folder with sub-folders, not one per sub-folder.
  struct Batch {
    std::shared_ptr<const std::vector<std::shared_ptr<ReadFolder>>> list;
    std::size_t next = 0;
    const ReadFolder& folder() const { return *(*list)[next]; }
  };
  std::vector<Batch> queue GUARDED_BY(mu);
  // Items read and not yet consumed; the walk subtracts without the lock.
  std::atomic<std::size_t> buffered{0};
  // Set when the read-ahead filled up; the readers rest until the walk has
  // consumed half of it, so that they are not woken for every folder the
  // walk finishes. Written under `mu`.
  std::atomic<bool> resting{false};
  const ReadFolder* waited GUARDED_BY(mu) = nullptr;  // the folder the walk waits for
  bool stop GUARDED_BY(mu) = false;
  WalkScope scope;  // set before the threads start

  // A lister's buffers, kept from folder to folder so that a folder's
  // items and names are allocated once, at their size.
  struct Scratch {
    std::vector<ReadItem> items;
    std::string names;
  };
  Scratch walk_scratch;  // the walk's own; the walk runs on one thread at a time

  // Lists `f` into its items, names and children, without the lock; `f`
  // is in the reading state.
  void list(ReadFolder& f, Scratch& scratch_buffers) {
    std::shared_ptr<platform::DirListing> listing = f.listing;
    if (!listing) {
      auto opened = f.parent->open_child(f.name);
      if (!opened) {
        f.open_failed = true;
        return;
      }
      listing = std::make_shared<platform::DirListing>(std::move(*opened));
    }
    std::vector<ReadItem>& items = scratch_buffers.items;
    std::string& names = scratch_buffers.names;
    items.clear();
    names.clear();
    std::string scratch;
    std::vector<std::shared_ptr<ReadFolder>> children;
    while (true) {
      auto next = listing->next_ref();
      if (!next) {
        items.push_back(ReadItem{ReadItem::Kind::read_error});
        continue;
      }
      if (!*next) break;
      const platform::DirItemRef& d = **next;
      ReadItem r;
      r.directory = d.directory;
      r.has_time = d.modified_ms.has_value();
      r.modified_ms = d.modified_ms.value_or(0);
      // The name's text: lossy only for a name that has no relative form
      // anyway.
      const std::optional<std::string_view> text = files::name_to_utf8(d.name, scratch);
      if (!text) scratch = files::path_text(fs::path(d.name));
      const std::string_view name = text ? *text : std::string_view(scratch);
      if (item_excluded(f.excluded, name) || d.reparse_point || files::hidden_from_agents(name, d.directory)) {
        r.kind = ReadItem::Kind::skipped;
      } else if (!text || !files::relative_utf8_name_fits(f.rel, name)) {
        r.kind = ReadItem::Kind::no_relative;
      } else {
        r.name_offset = static_cast<std::uint32_t>(names.size());
        r.name_size = static_cast<std::uint32_t>(name.size());
        names.append(name);
        if (d.directory) {
          fs::path::string_type full = joined(f.folder, d.name);
          const auto& walked = scope.walked_known_folders;
          if (!walked.empty() && std::find(walked.begin(), walked.end(), fs::path(full)) != walked.end()) {
            // walked before as a known folder: listed, not descended into
          } else if (f.depth >= kMaxWalkDepth) {
            r.too_deep = true;
          } else {
            auto child = std::make_shared<ReadFolder>();
            child->folder = std::move(full);
            child->rel.reserve(f.rel.size() + 1 + name.size());
            child->rel = f.rel;
            if (!f.rel.empty()) child->rel += '/';
            child->rel += name;
            child->excluded = descend(f.excluded, name);
            child->depth = f.depth + 1;
            child->order = f.order;
            child->order.push_back(static_cast<std::uint32_t>(items.size()));
            child->parent = listing;
            child->name = fs::path(d.name);
            r.child = static_cast<std::uint32_t>(children.size());
            children.push_back(std::move(child));
          }
        }
      }
      items.push_back(r);
    }
    f.items.assign(items.begin(), items.end());
    f.names.assign(names);
    if (!children.empty())
      f.children = std::make_shared<const std::vector<std::shared_ptr<ReadFolder>>>(std::move(children));
  }

  static bool later(const Batch& a, const Batch& b) { return a.folder().order > b.folder().order; }

  // Marks `f` read and queues its sub-folders.
  void publish(const std::shared_ptr<ReadFolder>& f) REQUIRES(mu) {
    f->parent.reset();
    f->listing.reset();
    if (buffered.fetch_add(f->items.size()) + f->items.size() >= kReadAheadItems) resting = true;
    const std::size_t queued = stop || !f->children ? 0 : f->children->size();
    if (queued > 0) {
      queue.push_back(Batch{f->children, 0});
      std::push_heap(queue.begin(), queue.end(), later);
    }
    f->state.store(ReadFolder::State::ready, std::memory_order_release);
    if (waited == f.get()) read.notify_all();
    // Wake only as many readers as there is new work for.
    for (std::size_t i = 0; i < std::min<std::size_t>(queued, kReaderThreadsMax); ++i) work.notify_one();
  }

  // Claims `f` for reading; false when another thread has.
  static bool claim(ReadFolder& f) {
    auto queued = ReadFolder::State::queued;
    return f.state.compare_exchange_strong(queued, ReadFolder::State::reading, std::memory_order_acquire);
  }

  // Takes the first queued folder nobody has claimed yet.
  std::shared_ptr<ReadFolder> take() REQUIRES(mu) {
    while (!queue.empty()) {
      std::pop_heap(queue.begin(), queue.end(), later);
      Batch& b = queue.back();
      std::shared_ptr<ReadFolder> f = (*b.list)[b.next];
      if (++b.next == b.list->size()) {
        queue.pop_back();
      } else {
        std::push_heap(queue.begin(), queue.end(), later);
      }
      if (claim(*f)) return f;  // else the walk took it
    }
    return nullptr;
  }

  void run() {
    Scratch scratch;
    MutexLock lock(mu);
    while (true) {
      work.wait(lock, [&]() REQUIRES(mu) { return stop || (!queue.empty() && !resting); });
      if (stop) return;
      std::shared_ptr<ReadFolder> f = take();
      if (!f) continue;
      lock.unlock();
      list(*f, scratch);
      lock.lock();
      publish(f);
    }
  }
};

FolderReader::FolderReader(platform::DirListing listing, fs::path folder, std::string rel,
                           std::vector<ExcludedBelow> excluded, WalkScope scope)
    : shared_(std::make_shared<Shared>()), start_(std::make_shared<ReadFolder>()) {
  shared_->scope = std::move(scope);
  start_->folder = folder.native();
  start_->rel = std::move(rel);
  start_->excluded = std::move(excluded);
  start_->listing = std::make_shared<platform::DirListing>(std::move(listing));
  {
    // The start, as the one sub-folder of a folder of its own.
    auto list = std::make_shared<const std::vector<std::shared_ptr<ReadFolder>>>(1, start_);
    MutexLock lock(shared_->mu);
    shared_->queue.push_back(Shared::Batch{std::move(list), 0});
  }
  for (unsigned i = 0; i < reader_threads(); ++i) std::thread([s = shared_] { s->run(); }).detach();
}

FolderReader::~FolderReader() {
  MutexLock lock(shared_->mu);
  shared_->stop = true;
  shared_->queue.clear();
  shared_->work.notify_all();
}

void FolderReader::wait_read(const std::shared_ptr<ReadFolder>& folder) {
  Shared& s = *shared_;
  if (folder->state.load(std::memory_order_acquire) == ReadFolder::State::ready) return;
  MutexLock lock(s.mu);
  // Unclaimed: read here. Claimed by a reader: read other folders
  // meanwhile, while the read-ahead has room, and sleep only when there is
  // nothing else to read.
  while (folder->state.load(std::memory_order_acquire) != ReadFolder::State::ready) {
    std::shared_ptr<ReadFolder> next = Shared::claim(*folder) ? folder : s.resting ? nullptr : s.take();
    if (next) {
      lock.unlock();
      s.list(*next, s.walk_scratch);
      lock.lock();
      s.publish(next);
      continue;
    }
    s.waited = folder.get();
    s.read.wait(lock, [&] { return folder->state.load(std::memory_order_acquire) == ReadFolder::State::ready; });
    s.waited = nullptr;
  }
}

void FolderReader::consumed(ReadFolder& folder) {
  // Freed outside the lock. Its sub-folders are walked: the folder lets go
  // of them (the queue may still hold the list, for folders the walk read
  // itself).
  std::vector<ReadItem> items = std::move(folder.items);
  std::string names = std::move(folder.names);
  auto children = std::move(folder.children);
  Shared& s = *shared_;
  const std::size_t left = s.buffered.fetch_sub(items.size()) - items.size();
  if (!s.resting.load() || left > kReadAheadItems / 2) return;
  MutexLock lock(s.mu);
  if (s.resting && s.buffered.load() <= kReadAheadItems / 2) {
    s.resting = false;
    s.work.notify_all();
  }
}

}  // namespace qv::search
