// Services registered with the framework's builder before the application is built. The
// application reaches them through AppHandle::service<T>().
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "quorin/platform/result.h"

namespace quorin::framework {

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Called once on the main thread when the application has been built.
  virtual void attach(const AppHandle& app) { (void)app; }
};

// Opens addresses with the system's default handler (the system browser).
class Opener : public Service {
 public:
  std::string_view name() const override { return "opener"; }
  void attach(const AppHandle& app) override;

  // Hands the address to the system; any thread. Fails only for text that is not an
  // absolute address; the system's own failure to open it is dropped.
  Result<void, std::string> open_url(const std::string& address) const;

 private:
  std::optional<AppHandle> app_;
};

// The updater's settings: the configuration's "updater" entry, which the self-update builds its
// update client from.
class UpdaterConfiguration : public Service {
 public:
  std::string_view name() const override { return "updater"; }
  void attach(const AppHandle& app) override;

  // The "updater" object of the configuration (empty object when none). Any thread, after attach.
  const nlohmann::json& settings() const { return settings_; }

 private:
  nlohmann::json settings_ = nlohmann::json::object();
};

}  // namespace quorin::framework
