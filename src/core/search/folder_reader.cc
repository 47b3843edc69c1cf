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

bool item_excluded(const std::vector<ExcludedBelow>& below, const std::string& name) {
  return std::any_of(below.begin(), below.end(), [&](const ExcludedBelow& e) {
    return e.rest.size() == 1 && files::component_eq_ignore_case(e.rest[0], name);
  });
}

std::vector<ExcludedBelow> descend(const std::vector<ExcludedBelow>& below, const std::string& name) {
  std::vector<ExcludedBelow> out;
  for (const auto& e : below)
    if (e.rest.size() > 1 && files::component_eq_ignore_case(e.rest[0], name))
      out.push_back({std::vector<std::string>(e.rest.begin() + 1, e.rest.end())});
  return out;
}

constexpr unsigned kReaderThreadsMax = 8;

unsigned reader_threads() {
  const unsigned hw = std::thread::hardware_concurrency();
  return std::clamp(hw > 1 ? hw - 1 : 1u, 1u, kReaderThreadsMax);
}

}  // namespace

struct FolderReader::Shared {
  Mutex mu;
  CondVar work;  // readers: a folder queued, room freed, or stop
  CondVar read;  // the walk: a folder read
  // A heap of queued folders, the one the walk reaches first on top.
  std::vector<std::shared_ptr<ReadFolder>> queue GUARDED_BY(mu);
  std::size_t buffered GUARDED_BY(mu) = 0;  // items read and not yet consumed
  // Set when the read-ahead filled up; the readers rest until the walk has
  // consumed half of it, so that they are not woken for every folder the
  // walk finishes.
  bool resting GUARDED_BY(mu) = false;
  const ReadFolder* waited GUARDED_BY(mu) = nullptr;  // the folder the walk waits for
  bool stop GUARDED_BY(mu) = false;
  WalkScope scope;  // set before the threads start

  // Lists `f` without the lock; `f` is in the reading state.
  std::vector<ReadItem> list(ReadFolder& f) {
    std::shared_ptr<platform::DirListing> listing = f.listing;
    if (!listing) {
      auto opened = f.parent->open_child(f.name);
      if (!opened) {
        f.open_failed = true;
        return {};
      }
      listing = std::make_shared<platform::DirListing>(std::move(*opened));
    }
    std::vector<ReadItem> items;
    while (true) {
      auto next = listing->next();
      if (!next) {
        items.push_back(ReadItem{ReadItem::Kind::read_error});
        continue;
      }
      if (!*next) break;
      platform::DirItem& d = **next;
      ReadItem r;
      r.directory = d.directory;
      r.modified_ms = d.modified_ms;
      // The name's text, converted once: lossy only for a name that has
      // no relative form anyway.
      std::optional<std::string> text = files::path_to_utf8(d.name);
      std::string name = text ? std::move(*text) : files::path_text(d.name);
      if (item_excluded(f.excluded, name) || d.reparse_point || files::hidden_from_agents(name, d.directory)) {
        r.kind = ReadItem::Kind::skipped;
      } else if (!text || !files::relative_name_fits(f.rel, name)) {
        r.kind = ReadItem::Kind::no_relative;
      } else {
        r.name = std::move(name);
        if (d.directory) {
          fs::path full = f.folder / d.name;
          const auto& walked = scope.walked_known_folders;
          if (std::find(walked.begin(), walked.end(), full) != walked.end()) {
            // walked before as a known folder: listed, not descended into
          } else if (f.depth >= kMaxWalkDepth) {
            r.too_deep = true;
          } else {
            auto child = std::make_shared<ReadFolder>();
            child->folder = std::move(full);
            child->rel.reserve(f.rel.size() + 1 + r.name.size());
            child->rel = f.rel;
            if (!f.rel.empty()) child->rel += '/';
            child->rel += r.name;
            child->excluded = descend(f.excluded, r.name);
            child->depth = f.depth + 1;
            child->order = f.order;
            child->order.push_back(static_cast<std::uint32_t>(items.size()));
            child->parent = listing;
            child->name = std::move(d.name);
            r.child = std::move(child);
          }
        }
      }
      items.push_back(std::move(r));
    }
    return items;
  }

  static bool later(const std::shared_ptr<ReadFolder>& a, const std::shared_ptr<ReadFolder>& b) {
    return a->order > b->order;
  }

  // Stores what was read and queues the sub-folders.
  void publish(ReadFolder& f, std::vector<ReadItem> items) REQUIRES(mu) {
    f.parent.reset();
    f.listing.reset();
    f.items = std::move(items);
    buffered += f.items.size();
    if (buffered >= kReadAheadItems) resting = true;
    std::size_t queued = 0;
    if (!stop)
      for (const ReadItem& item : f.items)
        if (item.child) {
          queue.push_back(item.child);
          std::push_heap(queue.begin(), queue.end(), later);
          ++queued;
        }
    f.state = ReadFolder::State::ready;
    if (waited == &f) read.notify_all();
    // Wake only as many readers as there is new work for.
    for (std::size_t i = 0; i < std::min<std::size_t>(queued, kReaderThreadsMax); ++i) work.notify_one();
  }

  void run() {
    MutexLock lock(mu);
    while (true) {
      work.wait(lock, [&]() REQUIRES(mu) { return stop || (!queue.empty() && !resting); });
      if (stop) return;
      std::pop_heap(queue.begin(), queue.end(), later);
      std::shared_ptr<ReadFolder> f = std::move(queue.back());
      queue.pop_back();
      if (f->state != ReadFolder::State::queued) continue;  // the walk took it
      f->state = ReadFolder::State::reading;
      lock.unlock();
      auto items = list(*f);
      lock.lock();
      publish(*f, std::move(items));
    }
  }
};

FolderReader::FolderReader(platform::DirListing listing, fs::path folder, std::string rel,
                           std::vector<ExcludedBelow> excluded, WalkScope scope)
    : shared_(std::make_shared<Shared>()), start_(std::make_shared<ReadFolder>()) {
  shared_->scope = std::move(scope);
  start_->folder = std::move(folder);
  start_->rel = std::move(rel);
  start_->excluded = std::move(excluded);
  start_->listing = std::make_shared<platform::DirListing>(std::move(listing));
  {
    MutexLock lock(shared_->mu);
    shared_->queue.push_back(start_);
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
  MutexLock lock(s.mu);
  if (folder->state == ReadFolder::State::queued) {
    folder->state = ReadFolder::State::reading;
    lock.unlock();
    auto items = s.list(*folder);
    lock.lock();
    s.publish(*folder, std::move(items));
    return;
  }
  s.waited = folder.get();
  s.read.wait(lock, [&] { return folder->state == ReadFolder::State::ready; });
  s.waited = nullptr;
}

void FolderReader::consumed(ReadFolder& folder) {
  std::vector<ReadItem> items = std::move(folder.items);  // freed outside the lock
  MutexLock lock(shared_->mu);
  shared_->buffered -= items.size();
  if (shared_->resting && shared_->buffered <= kReadAheadItems / 2) {
    shared_->resting = false;
    shared_->work.notify_all();
  }
}

}  // namespace qv::search
