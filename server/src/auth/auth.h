// Who is asking: the service API authenticates by the X-Appwrite-JWT header, the accounts
// backend by its session (cookie a_session_<project id> or the X-Fallback-Cookies header).
// One Authenticator per running server, built by the composition root; it borrows the store,
// which outlives it. Read-only after construction, so any request thread may call it.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <optional>
#include <string>

#include "db/store.h"

namespace velmora::auth {

struct AuthUser {
  std::string id;
  std::string email;
  std::string name;
  std::string session_id;
};

struct AuthSettings {
  std::string project_id;
  std::string jwt_secret;  // raw bytes; generated once per data directory
  int64_t jwt_ttl_ms = 0;
  int64_t session_ttl_ms = 0;
};

class Authenticator {
 public:
  Authenticator(const db::Store& store, AuthSettings settings) : store_(store), settings_(std::move(settings)) {}

  // The user of a valid, unexpired token of this project whose session still exists.
  std::optional<AuthUser> user_for_token(const std::string& token) const;
  // A fresh token for the session.
  std::string issue_token(const std::string& user_id, const std::string& session_id) const;

  std::string session_cookie_name() const { return "a_session_" + settings_.project_id; }
  // The secret sent with the request: the session cookie, else the fallback-cookie header's JSON.
  std::optional<std::string> session_secret(const httplib::Request& req) const;
  // The user and session of a request to the accounts backend.
  std::optional<AuthUser> session_user(const httplib::Request& req) const;

  const AuthSettings& settings() const { return settings_; }

 private:
  const db::Store& store_;
  AuthSettings settings_;
};

}  // namespace velmora::auth
