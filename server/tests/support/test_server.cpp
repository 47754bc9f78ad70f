/*
 * Hosts a whole server inside the test process, on its own temporary data directory and on ports
 * chosen by the system. The constructor builds the configuration, lets the test adjust it, opens
 * the context and starts listening; the client helpers then talk to the bound ports over loopback.
 * Accounts are made by running the admin command code in-process, while sign-in goes over HTTP in
 * two steps: a password yields a session value, and that value yields a JWT.
 */
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "app/admin.h"
#include "db/documents_repo.h"
#include "util/crypto.h"
#include "util/time_util.h"

namespace velmora::testing {

std::string make_temp_dir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, hence the
  // writable, null-terminated buffer.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

httplib::Result post(TestServer& s, const std::string& path, const json& body, const std::string& jwt) {
  httplib::Headers h;
  if (!jwt.empty()) h.emplace("X-Appwrite-JWT", jwt);
  return s.api().Post(path, h, body.dump(), "application/json");
}

json parse(const std::string& body) {
  // The false turns parse exceptions off, so malformed or empty text comes back as a null value
  // that callers can test, as ChildServer does with is_object.
  json j = json::parse(body, nullptr, false);
  return j.is_discarded() ? json() : j;
}

TestServer::TestServer(const std::function<void(ServerConfig&)>& configure) : dir_(make_temp_dir("velmora-test")) {
  ServerConfig cfg = default_config();
  cfg.data_dir = dir_ + "/data";
  cfg.api_port = cfg.accounts_port = cfg.portal_port = 0;
  cfg.api_threads = 16;
  // Tests stop at once; the graceful stop is checked on the real binary (tests/packaging).
  cfg.stop_grace_ms = 0;
  // Most tests ask in Agent mode, which the free plan leaves out; the free plan's refusal is
  // tested by naming the plan (admin set-usage --plan free).
  cfg.starting_plan = "pro";
  // Runs after the defaults so that a test can override any of them, and before the next line,
  // which gives a system-chosen web port to a test that set only a web root.
  if (configure) configure(cfg);
  if (!cfg.web_root.empty() && !cfg.web_port) cfg.web_port = 0;
  // The offset is read afresh at each call, so changing offset_ms_ shifts the server's clock while
  // it runs. The lambda holds this, so the TestServer must stay in place for as long as the server
  // lives.
  auto ctx = open_context(cfg, [this] { return system_now_ms() + offset_ms_.load(); });
  server_ = std::make_unique<VelmoraServer>(std::move(ctx));
  auto ports = server_->start();
  if (!ports) throw std::runtime_error(ports.error());
  ports_ = *ports;
}

TestServer::~TestServer() {
  // The server is stopped and destroyed before its directory goes, so nothing is still using the
  // files. The error_code overload keeps a failed removal from throwing out of the destructor.
  server_->stop();
  server_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

static httplib::Client client_for(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30, 0);
  return c;
}

httplib::Client TestServer::api() const { return client_for(ports_.api); }
httplib::Client TestServer::accounts() const { return client_for(ports_.accounts); }
httplib::Client TestServer::portal() const { return client_for(ports_.portal); }
httplib::Client TestServer::web() const { return client_for(ports_.web.value_or(0)); }

json TestServer::admin(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> full{"--data-dir", ctx().config.data_dir};
  full.insert(full.end(), args.begin(), args.end());
  std::istringstream in(input);
  std::ostringstream out, err;
  // Works on the same data directory as the running server. A non-zero result fails the test
  // without ending it, and whatever reached stdout is still parsed.
  int rc = admin::run(full, in, out, err);
  EXPECT_EQ(rc, 0) << err.str();
  return parse(out.str());
}

Account TestServer::create_account(const std::string& email, bool with_workspace, const std::string& password) {
  std::vector<std::string> args{"create-user", "--email", email, "--password", password};
  if (with_workspace) {
    args.push_back("--workspace");
    args.push_back(email + " workspace");
  }
  json r = admin(args);
  Account a;
  a.user_id = r.value("userId", "");
  // Without a workspace the command prints null here, which becomes an empty string.
  a.organisation_id = r["organisationId"].is_string() ? r["organisationId"].get<std::string>() : "";
  a.email = email;
  a.password = password;
  return a;
}

void TestServer::add_member(const Account& who, const std::string& organisation_id, const std::string& role) {
  // Writes the membership straight into the store, so no invitation or HTTP request is involved.
  db::create_document(
      ctx().store, db::kUserOrganisations, crypto::unique_id(),
      {{"user_id", who.user_id}, {"organisation_id", organisation_id}, {"email", who.email}, {"role", role}}, "");
}

httplib::Headers TestServer::v1_headers(const std::string& fallback) const {
  httplib::Headers h{{"X-Appwrite-Project", server_->context().config.project_id}};
  if (!fallback.empty()) h.emplace("X-Fallback-Cookies", fallback);
  return h;
}

std::string TestServer::sign_in(const std::string& email, const std::string& password) {
  auto res = accounts().Post("/v1/account/sessions/email", v1_headers(""),
                             json{{"email", email}, {"password", password}}.dump(), "application/json");
  EXPECT_TRUE(res);
  // EXPECT_TRUE records a failure but carries on, so this guard is needed before res is
  // dereferenced. The caller then gets an empty string.
  if (!res) return "";
  EXPECT_EQ(res->status, 201) << res->body;
  return res->get_header_value("X-Fallback-Cookies");
}

std::string TestServer::jwt_for(const std::string& fallback) {
  auto res = accounts().Post("/v1/account/jwts", v1_headers(fallback), "{}", "application/json");
  EXPECT_TRUE(res);
  if (!res) return "";
  EXPECT_EQ(res->status, 201) << res->body;
  return parse(res->body).value("jwt", "");
}

SignedIn TestServer::signed_in(const std::string& email, bool with_workspace) {
  SignedIn s;
  // The order matters: the session needs the account, and the JWT is issued for the session. The
  // account's password is the default one of create_account.
  s.account = create_account(email, with_workspace);
  s.fallback = sign_in(email, s.account.password);
  s.jwt = jwt_for(s.fallback);
  return s;
}

std::string TestServer::documents_path(const std::string& collection) const {
  return "/v1/databases/" + server_->context().config.database_id + "/collections/" + collection + "/documents";
}

}  // namespace velmora::testing
