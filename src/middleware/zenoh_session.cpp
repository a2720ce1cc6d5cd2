// The session of our zenoh face, with its configuration, key expressions and exception type.
#include "middleware/zenoh.hpp"

#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "middleware/zenoh_bridge_calls.hpp"

namespace zenoh {

// ---- ZException ------------------------------------------------------------------------------

ZException::ZException(const std::string& message, ZResult err, std::string detail)
    : std::runtime_error(message + "(Error code: " + std::to_string(err) + " )"),
      e(err),
      detail_(std::move(detail)) {}

// Forwards to the bridge, which decides from the environment whether to install zenoh's logging.
void try_init_log_from_env() { ::korvo_zenoh_try_init_log_from_env(); }

// ---- Config ----------------------------------------------------------------------------------

Config Config::create_default() {
  // ZENOH_CONFIG chooses the file. When it is unset or empty, the bridge default configuration is
  // used.
  const char* path = std::getenv("ZENOH_CONFIG");
  ::korvo_config_t* handle = nullptr;
  if (path != nullptr && *path != '\0') {
    const ZResult code = ::korvo_config_from_file(&handle, path);
    // A negative code is a failure. LastError is read once and used both in the message and as the
    // exception's detail.
    if (code < 0) {
      const std::string detail = LastError();
      // The message names the file path, because it came from the environment rather than from the
      // caller.
      throw ZException(std::string("Failed to create default configuration from ZENOH_CONFIG file ")
                           .append(path)
                           .append(": ")
                           .append(detail),
                       code, detail);
    }
  } else {
    // No file is named here, so a failure carries only this fixed message.
    Check(::korvo_config_default(&handle), "Failed to create default configuration");
  }
  return Config(handle);
}

Config Config::from_file(const std::string& path) {
  ::korvo_config_t* handle = nullptr;
  // Fails the same way as create_default with a file, but the message names the path the caller
  // passed in.
  const ZResult code = ::korvo_config_from_file(&handle, path.c_str());
  if (code < 0) {
    const std::string detail = LastError();
    throw ZException("Failed to create config from: " + path + ": " + detail, code, detail);
  }
  return Config(handle);
}

Config Config::from_str(const std::string& s) {
  ::korvo_config_t* handle = nullptr;
  // The size is passed together with the data, so the whole string is read, not only the part up
  // to a NUL.
  const ZResult code = ::korvo_config_from_str(&handle, s.data(), s.size());
  if (code < 0) {
    const std::string detail = LastError();
    // The configuration text itself is left out of the message; only the bridge's reason is added.
    throw ZException("Failed to create config from string: " + detail, code, detail);
  }
  return Config(handle);
}

Config::Config(Config&& other) noexcept : handle_(Exchange(other.handle_)) {}

Config& Config::operator=(Config&& other) noexcept {
  // The self-move guard keeps the configuration from being dropped and then taken back.
  if (this != &other) {
    ::korvo_config_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

Config::~Config() { ::korvo_config_drop(handle_); }

::korvo_config_t* Config::take() noexcept { return Exchange(handle_); }

// ---- KeyExpr ---------------------------------------------------------------------------------

KeyExpr::KeyExpr(std::string_view key_expr, bool autocanonize) {
  // The bridge always canonizes. The autocanonize flag only decides whether a change from the
  // canonical form is accepted.
  const ZResult code =
      ::korvo_keyexpr_from_substr_autocanonize(&handle_, key_expr.data(), key_expr.size());
  // Without canonization the text must already be canonical: compare with the canonized form.
  if (code == KORVO_OK && !autocanonize && as_string_view() != key_expr) {
    ::korvo_keyexpr_drop(Exchange(handle_));
    // A throwing constructor does not run the destructor, so the handle was dropped just above
    // before throwing.
    throw ZException("Failed to construct KeyExpr from: " + std::string(key_expr), KORVO_EINVAL,
                     "not a canonical key expression");
  }
  // Runs after the canonical test. That test compares only when code is KORVO_OK, so a bridge
  // failure reaches Check here.
  Check(code, "Failed to construct KeyExpr from: " + std::string(key_expr));
}

KeyExpr::KeyExpr(KeyExpr&& other) noexcept : handle_(Exchange(other.handle_)) {}

KeyExpr& KeyExpr::operator=(KeyExpr&& other) noexcept {
  // The self-move guard keeps the key expression from being dropped and then taken back.
  if (this != &other) {
    ::korvo_keyexpr_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

KeyExpr::~KeyExpr() { ::korvo_keyexpr_drop(handle_); }

std::string_view KeyExpr::as_string_view() const {
  // The view points into the data the bridge hands back for this handle; it starts empty in case
  // nothing is written.
  const char* data = nullptr;
  size_t len = 0;
  ::korvo_keyexpr_as_str(handle_, &data, &len);
  return {data, len};
}

// ---- Session ---------------------------------------------------------------------------------

Session::Session(Config&& config, SessionOptions&&) {
  // zenoh's own log output, when RUST_LOG asks for it (installed once per process).
  try_init_log_from_env();
  // take() hands the configuration's handle to the bridge, so the Config no longer owns it,
  // whether or not the open succeeds.
  const ZResult code = ::korvo_session_open(&handle_, config.take());
  if (code < 0) {
    // The exception's text is fixed; zenoh's reason (a port in use, an endpoint it cannot
    // parse) goes to the log, where a user looks first.
    const std::string detail = LastError();
    // Logged at error level before the throw, so zenoh's reason appears even if the exception is
    // caught and only its text is shown.
    spdlog::error("Failed to open session: {}", detail);
    throw ZException("Failed to open session", code, detail);
  }
}

Session Session::open(Config&& config, SessionOptions&& options) {
  // Same as the constructor; the options are accepted but not read.
  return Session(std::move(config), std::move(options));
}

Session::Session(Session&& other) noexcept : handle_(Exchange(other.handle_)) {}

Session& Session::operator=(Session&& other) noexcept {
  // The self-move guard keeps the session from being dropped and then taken back.
  if (this != &other) {
    ::korvo_session_drop(handle_);
    handle_ = Exchange(other.handle_);
  }
  return *this;
}

Session::~Session() { ::korvo_session_drop(handle_); }

// Closing goes through Check and can report a failure; the handle is still dropped by the
// destructor.
void Session::close() { Check(::korvo_session_close(handle_), "Failed to close the session"); }

}  // namespace zenoh
