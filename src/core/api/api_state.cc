#include "core/api/api_state.h"

namespace qv::api {

ApiState::ApiState(stores::BridgeConfig config, std::string legacy_token, std::shared_ptr<stores::LogStore> audit)
    : audit_log(std::move(audit)),
      limits(),
      file_operation_semaphore(async::AsyncSemaphore::create(kApiPermitsPerPool)),
      file_service_semaphore(async::AsyncSemaphore::create(kApiPermitsPerPool)),
      config_(std::move(config)),
      legacy_token_(std::move(legacy_token)) {}

stores::BridgeConfig ApiState::config() const {
  ReaderLock lock(config_mu_);
  return config_;
}

void ApiState::set_config(stores::BridgeConfig c) {
  WriterLock lock(config_mu_);
  config_ = std::move(c);
}

std::string ApiState::legacy_token() const {
  ReaderLock lock(token_mu_);
  return legacy_token_;
}

void ApiState::set_legacy_token(std::string token) {
  WriterLock lock(token_mu_);
  legacy_token_ = std::move(token);
}

void ApiState::attach_access_runtime(std::shared_ptr<access::AccessRuntime> runtime) {
  MutexLock lock(slots_mu_);
  if (access_) return;
  access_ = std::move(runtime);
  access_raw_.store(access_.get(), std::memory_order_release);
}

void ApiState::attach_exec_runtime(std::shared_ptr<exec::ExecRuntime> runtime) {
  MutexLock lock(slots_mu_);
  if (!exec_) exec_ = std::move(runtime);
}

void ApiState::attach_service_hooks(api::ServiceHooks hooks) {
  MutexLock lock(slots_mu_);
  if (hooks_) return;
  hooks_ = std::make_shared<const api::ServiceHooks>(std::move(hooks));
  hooks_raw_.store(hooks_.get(), std::memory_order_release);
}

void ApiState::attach_approval_runtime(std::shared_ptr<console::RemoteApprovalRuntime> runtime) {
  MutexLock lock(slots_mu_);
  if (!approval_) approval_ = std::move(runtime);
}

void ApiState::attach_runtime_log(std::shared_ptr<stores::LogStore> log) {
  MutexLock lock(slots_mu_);
  if (!runtime_log_) runtime_log_ = std::move(log);
}

std::shared_ptr<console::RemoteApprovalRuntime> ApiState::approval_runtime() const {
  MutexLock lock(slots_mu_);
  return approval_;
}

std::shared_ptr<stores::LogStore> ApiState::runtime_log() const {
  MutexLock lock(slots_mu_);
  return runtime_log_;
}

std::shared_ptr<access::AccessRuntime> ApiState::access_runtime() const {
  MutexLock lock(slots_mu_);
  return access_;
}

std::shared_ptr<exec::ExecRuntime> ApiState::exec_runtime() const {
  MutexLock lock(slots_mu_);
  return exec_;
}

std::shared_ptr<const api::ServiceHooks> ApiState::service_hooks() const {
  MutexLock lock(slots_mu_);
  return hooks_;
}

}  // namespace qv::api
