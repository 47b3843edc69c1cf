#include "platform/volume.h"

namespace qv::platform {

namespace {

thread_local MountPoll* g_current_poll = nullptr;

}  // namespace

std::optional<bool> MountPoll::answer(std::string_view path) const {
  for (const auto& [p, network] : answers_)
    if (p == path) return network;
  return std::nullopt;
}

void MountPoll::record(std::string_view path, bool network) {
  // A request asks about a few folders; past that the answers are not kept.
  constexpr std::size_t kMaxAnswers = 32;
  if (answers_.size() < kMaxAnswers && !answer(path)) answers_.emplace_back(path, network);
}

MountPollScope::MountPollScope(MountPoll& poll) : previous_(g_current_poll) { g_current_poll = &poll; }

MountPollScope::~MountPollScope() { g_current_poll = previous_; }

MountPoll* MountPollScope::current() { return g_current_poll; }

}  // namespace qv::platform
