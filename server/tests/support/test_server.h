// Test fixtures for HTTP-level tests: a real velmora-server started in this process on
// ephemeral loopback ports over a fresh data directory, plus helpers to create accounts, sign in
// and get tokens through the real endpoints. One TestServer per test (or per suite); not
// thread-safe itself, though the server it runs serves requests from many threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/server.h"

namespace velmora::testing {

using nlohmann::json;

// A fresh directory under $TMPDIR (or /tmp), removed by the caller.
std::string make_temp_dir(const std::string& prefix);

struct Account {
  std::string user_id;
  std::string organisation_id;  // empty without a workspace
  std::string email;
  std::string password;
};

// A signed-in user: the fallback-cookie header value and a service token.
struct SignedIn {
  Account account;
  std::string fallback;  // JSON text sent as X-Fallback-Cookies
  std::string jwt;
};

class TestServer {
 public:
  explicit TestServer(const std::function<void(ServerConfig&)>& configure = {});
  ~TestServer();

  httplib::Client api() const;
  httplib::Client accounts() const;
  httplib::Client portal() const;
  httplib::Client web() const;
  const BoundPorts& ports() const { return ports_; }
  const std::string& data_dir() const { return dir_; }
  ServerContext& ctx() { return server_->context(); }
  // Moves the server's clock; the offset applies to every later request.
  void advance_clock_ms(int64_t ms) { offset_ms_ += ms; }

  // Runs an admin command in this process; fails the test when it exits non-zero.
  json admin(const std::vector<std::string>& args, const std::string& input = "");
  Account create_account(const std::string& email, bool with_workspace = true,
                         const std::string& password = "password123");
  // Adds an existing user to a workspace with a role, as an operator would.
  void add_member(const Account& who, const std::string& organisation_id, const std::string& role = "member");
  std::string sign_in(const std::string& email, const std::string& password);  // the fallback value
  std::string jwt_for(const std::string& fallback);
  SignedIn signed_in(const std::string& email, bool with_workspace = true);

  // Headers of an accounts-backend request carrying the session in the fallback header.
  httplib::Headers v1_headers(const std::string& fallback) const;
  httplib::Headers api_headers(const std::string& jwt) const { return {{"X-Appwrite-JWT", jwt}}; }
  std::string documents_path(const std::string& collection) const;

 private:
  std::string dir_;
  std::atomic<int64_t> offset_ms_{0};
  std::unique_ptr<VelmoraServer> server_;
  BoundPorts ports_;
};

json parse(const std::string& body);
// POST of a JSON body to the service API, with the token when one is given.
httplib::Result post(TestServer& s, const std::string& path, const json& body, const std::string& jwt = "");

}  // namespace velmora::testing
