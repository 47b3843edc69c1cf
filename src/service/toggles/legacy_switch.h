// The legacy /api compatibility interface, switched on and off from the
// settings and by the predecessor takeover. It answers only requests that
// carry the file token `token` of the data folder and serves only the
// specific folders of a file configuration (config.json, read-only).
#pragma once

#include <memory>
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange unincluded

#include <boost/asio/awaitable.hpp>

#include "service/state/service_controller.h"
#include "core/base/result.h"

namespace qv::service {

// Holds the access lock, then the service lock, for the whole change.
// On: refused with the start-up block reason; without an active file
// configuration one is made from the file-access policy (specific folders
// only, read-only, config.json saved); the token file is created (43
// characters, mode 0600) or read; the setting saved; the token installed
// and the surface opened; the entry check result forgotten.
// Off: the setting saved (and the connection wish cleared when no agent
// token exists and the connection is on or wanted); the surface closed
// (token and files stay); the file service stopped when pausing.
// One runtime log line either way. Fails with one localized text.
boost::asio::awaitable<Status> set_legacy_api_enabled_impl(std::shared_ptr<ServiceController> c,
                                                           bool enabled);

// Forgets the result of the last public entry check and advances the
// status channel.
void reset_entry_health_check(ServiceController& c);

}  // namespace qv::service
