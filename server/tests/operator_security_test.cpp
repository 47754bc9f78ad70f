// Secrets at rest and on the wire: the session cookie's Secure flag, the token signing key sealed
// under a private key file (older databases migrated), and operator passwords kept off the
// command line; the command line's help.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "app/admin.h"
#include "app/context.h"
#include "support/child_server.h"
#include "support/test_server.h"
#include "util/crypto.h"

namespace velmora::testing {
namespace {

// ---- session cookie ------------------------------------------------------------------------

TEST(SessionCookieTest, SecureOverTlsAndFromNetworkOrigins) {
  TestServer server;
  server.create_account("cookie@example.com");
  struct Case {
    const char* name;
    httplib::Headers headers;
    bool secure;
  };
  // Plain http counts as local only for the desktop shell and for loopback hosts. The look-alike
  // name starts with "127." yet is an ordinary DNS name, so a mere prefix test on the host would
  // wrongly drop Secure for it. The last row has no Origin at all and relies on the forwarded
  // protocol alone.
  const Case cases[] = {
      {"no origin", {}, false},
      {"desktop shell", {{"Origin", "velmora://localhost"}}, false},
      {"loopback web port", {{"Origin", "http://127.0.0.1:8790"}}, false},
      {"localhost dev server", {{"Origin", "http://localhost:5173"}}, false},
      {"https origin", {{"Origin", "https://app.example.com"}}, true},
      {"LAN origin over http", {{"Origin", "http://192.168.1.20:8790"}}, true},
      {"look-alike loopback name", {{"Origin", "http://127.evil.example:8790"}}, true},
      {"behind a TLS proxy", {{"X-Forwarded-Proto", "https"}}, true},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because httplib::Headers is a multimap and inserted origins would
    // otherwise pile up from case to case.
    httplib::Headers h = server.v1_headers("");
    h.insert(c.headers.begin(), c.headers.end());
    auto res = server.accounts().Post("/v1/account/sessions/email", h,
                                      R"({"email":"cookie@example.com","password":"password123"})", "application/json");
    ASSERT_TRUE(res) << c.name;
    // The cookie is worth checking only on a successful sign-in, so any other status ends the
    // test.
    ASSERT_EQ(res->status, 201) << c.name;
    std::string cookie = res->get_header_value("Set-Cookie");
    // Comparing two booleans catches both mistakes, a missing Secure and one sent where the
    // browser would then withhold the cookie over plain http.
    EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.secure) << c.name << ": " << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << c.name;
  }
}

// ---- token signing key ---------------------------------------------------------------------

std::string stored_secret(ServerContext& ctx) {
  // Reads the column as it lies in the table, without unsealing, so the tests can judge the stored
  // form itself.
  db::Connection conn = ctx.db->acquire();
  db::Statement st(conn, "SELECT value FROM server_secrets WHERE name = 'jwt_hs256'");
  // A missing row gives an empty string, which holds no key either. Callers that search the result
  // for a key must therefore check first that it is not empty.
  return st.step() ? st.text(0) : std::string();
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: where char is signed, a byte such as 0xAB would be negative and
  // index outside the digits. Here it gives 10 and 11, thus "ab".
  for (unsigned char ch : bytes) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

TEST(SigningKeyTest, StoredEncryptedUnderAPrivateKeyFile) {
  TestServer server;
  const std::string key_file = server.ctx().config.data_dir + "/secret.key";
  // The struct keyword is needed because the function stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0) << key_file;
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(server.ctx().auth.settings().jwt_secret.size(), 32u);
  std::string stored = stored_secret(server.ctx());
  EXPECT_FALSE(stored.empty());
  // The search is for the hex form, 64 digits for 32 bytes, because that is how a plain key was
  // stored, as the next test sets up.
  EXPECT_EQ(stored.find(hex(server.ctx().auth.settings().jwt_secret)), std::string::npos)
      << "the key lies in the clear";
  // Tokens still work end to end.
  SignedIn s = server.signed_in("key@example.com");
  EXPECT_EQ(
      server.api().Get("/api/ai/usage?organisationId=" + s.account.organisation_id, server.api_headers(s.jwt))->status,
      200);
}

TEST(SigningKeyTest, APlainKeyOfAnOlderDatabaseIsEncryptedOnFirstStart) {
  std::string dir = make_temp_dir("velmora-key");
  ServerConfig cfg = default_config();
  cfg.data_dir = dir + "/data";
  // The test picks the key itself, so it can later tell the old key kept from a new one generated.
  const std::string old_key = crypto::random_bytes(32);
  {
    // This first open creates the schema and the jwt_hs256 row; without that row the UPDATE below
    // would change nothing.
    auto ctx = open_context(cfg);
    ctx->db->write([&](db::Connection& conn) {
      // Puts the key back as plain hex, the state an older database is in.
      db::Statement(conn, "UPDATE server_secrets SET value = ? WHERE name = 'jwt_hs256'").bind_all(hex(old_key)).run();
    });
  }
  // An older installation had no key file either, so the one made by the first open must go. The
  // next open then has to create a file, seal the key under it and keep the key's value.
  std::filesystem::remove(cfg.data_dir + "/secret.key");
  auto ctx = open_context(cfg);
  EXPECT_EQ(ctx->auth.settings().jwt_secret, old_key) << "tokens signed before the upgrade must stay valid";
  EXPECT_NE(stored_secret(*ctx), hex(old_key));
  EXPECT_TRUE(std::filesystem::exists(cfg.data_dir + "/secret.key"));
  // Closing the context first makes the next line read the key from disk instead of seeing what
  // this one holds in memory.
  ctx.reset();
  // The temporary context lives until the end of the full expression, so the settings are still
  // valid while they are compared.
  EXPECT_EQ(open_context(cfg)->auth.settings().jwt_secret, old_key) << "the encrypted form reads back";
  std::error_code ec;
  // With an error code, a failed cleanup does not throw and turn a passed test into a failed one.
  std::filesystem::remove_all(dir, ec);
}

// A data directory as older versions left it: the signing key sealed under secret.key, and
// integration credentials sealed in their own "enc:v1:" form under integrations.key. Both key
// files and the three sealed values were written by those versions (tests/fixtures/sealing/).
TEST(SigningKeyTest, KeyFilesAndSealedValuesOfOlderVersionsKeepOpening) {
  const std::string fixtures = std::string(VELMORA_SOURCE_DIR) + "/fixtures/sealing";
  const std::string signing_key = "fixture signing key, 32 bytes!!";
  // Opens only with the secret.key from the fixture directory. If that file is ever replaced, this
  // value has to be sealed again with it, and likewise the two below with integrations.key.
  const std::string sealed_signing_key =
      "sealed:v1:3665798681e327ea77a2a1ba7b2f18c9293320040b4a18651d380c3d80e3ca34018ee9e63cfb635285a9649784e67b338f7dd"
      "74ed6b2dedc2732a9";
  const std::string older_secret =
      "enc:v1:upFHCjrm6SLqRZtP531enGAEmytAqBPQTJK9Rn_wP1wrY8EgD9R2YbBkxi9u7HCn-2P3Q8qEAzkXnBCwaY10";
  const std::string older_api_key =
      "enc:v1:EiQmIoe0QrKQivqvCPk-UX3z_q2PrId4V-AbQ56lWz2a-mMKota8COVN2_PMTMNe9kyhy-9dpD_v";

  std::string dir = make_temp_dir("velmora-older-keys");
  ServerConfig cfg = default_config();
  cfg.data_dir = dir + "/data";
  // Nothing has opened this directory yet, so it must be made before the key files can be copied
  // in.
  std::filesystem::create_directories(cfg.data_dir);
  for (const char* name : {"secret.key", "integrations.key"}) {
    std::filesystem::copy_file(fixtures + "/" + name, cfg.data_dir + "/" + name);
    // copy_file carries over the mode of the checked-out fixture, which may be wider. This narrows
    // it to owner read and write, as the server's own key file has.
    std::filesystem::permissions(cfg.data_dir + "/" + name,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // A list stored as a value and one stored as JSON text; an entry sealed under some other key
  // (it cannot be opened, and must stay as it was).
  const std::string foreign = "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  // The first entry mixes two sealed fields with a plain clientId, which shows that the conversion
  // touches just what was sealed.
  nlohmann::json as_list = nlohmann::json::array(
      {{{"id", "crm"}, {"clientId", "ci"}, {"clientSecret", older_secret}, {"apiKey", older_api_key}},
       {{"id", "old"}, {"password", foreign}}});
  // The inner dump turns the list into text, so as_text is a JSON string. Dumping it again for the
  // table encodes it twice, and the checks below have to parse it twice.
  nlohmann::json as_text = nlohmann::json::array({{{"id", "erp"}, {"apiKey", older_api_key}}}).dump();
  {
    // The database is opened directly and not through open_context, which would create a signing
    // key of its own and run the conversion before the old values were in place.
    db::Database database(cfg.database_path());
    database.write([&](db::Connection& conn) {
      // An INSERT, unlike the UPDATE in the previous test, because no context has yet put this row
      // into the new database.
      db::Statement(conn, "INSERT INTO server_secrets(name, value) VALUES ('jwt_hs256', ?)")
          .bind_all(sealed_signing_key)
          .run();
      db::Statement insert(conn,
                           "INSERT INTO settings(id, user_id, organisation_id, setting_key, setting_value, created_at, "
                           "updated_at) VALUES (?, ?, '', 'integrations_config', ?, 1, 2)");
      insert.bind_all("s1", "user-a", as_list.dump()).run();
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      insert.reset();
      insert.bind_all("s2", "user-b", as_text.dump()).run();
    });
  }

  // Collects the raw column by row id, so that one comparison of two maps can later show whether a
  // restart changed anything.
  auto stored_lists = [&](ServerContext& ctx) {
    std::map<std::string, std::string> out;
    auto conn = ctx.db->acquire();
    db::Statement st(conn, "SELECT id, setting_value FROM settings WHERE setting_key = 'integrations_config'");
    while (st.step()) out[st.text(0)] = st.text(1);
    return out;
  };

  // This open does all the work under test: it reads the sealed signing key, seals the integration
  // values anew and retires the second key file.
  auto ctx = open_context(cfg);
  EXPECT_EQ(ctx->auth.settings().jwt_secret, signing_key) << "tokens signed before the upgrade stay valid";
  auto stored = stored_lists(*ctx);
  nlohmann::json list = nlohmann::json::parse(stored["s1"]);
  for (const char* field : {"clientSecret", "apiKey"}) {
    std::string value = list[0][field];
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(value.rfind("sealed:v1:", 0), 0u) << field << " is sealed in the one form: " << value;
  }
  // The prefix shows the new form, and opening the value shows that the credential inside survived
  // the change.
  EXPECT_EQ(*ctx->sealer.unseal(list[0]["clientSecret"].get<std::string>()), "client-secret-from-an-older-version");
  EXPECT_EQ(*ctx->sealer.unseal(list[0]["apiKey"].get<std::string>()), "api-key-from-an-older-version");
  EXPECT_EQ(list[0]["clientId"], "ci");
  EXPECT_EQ(list[1]["password"], foreign) << "a value that does not open is kept as stored";
  // The first parse yields a string and the second, below, the list within it. A conversion that
  // stored the list directly would fail at the assertion between them.
  nlohmann::json text = nlohmann::json::parse(stored["s2"]);
  ASSERT_TRUE(text.is_string()) << "a list stored as text stays text";
  EXPECT_EQ(*ctx->sealer.unseal(nlohmann::json::parse(text.get<std::string>())[0]["apiKey"].get<std::string>()),
            "api-key-from-an-older-version");
  // Looks for the opening characters of the two converted values and not for "enc:v1:" alone,
  // since the foreign entry rightly keeps that prefix in s1.
  for (const auto& [id, value] : stored) {
    EXPECT_EQ(value.find("enc:v1:upFH"), std::string::npos) << id;
    EXPECT_EQ(value.find("enc:v1:EiQm"), std::string::npos) << id;
  }
  // The file is renamed, not deleted: it must be gone under the old name and present under the new
  // one.
  EXPECT_FALSE(std::filesystem::exists(cfg.data_dir + "/integrations.key"));
  EXPECT_TRUE(std::filesystem::exists(cfg.data_dir + "/integrations.key.retired")) << "kept for older backups";

  // The next start finds nothing to do and changes nothing.
  ctx.reset();
  auto again = open_context(cfg);
  // Compares the whole stored text, so even sealing the same credentials afresh would be noticed.
  EXPECT_EQ(stored_lists(*again), stored);
  EXPECT_EQ(again->auth.settings().jwt_secret, signing_key);
  again.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// ---- operator command line -----------------------------------------------------------------

TEST(AdminPasswordTest, CreateUserReadsThePasswordFromStandardInput) {
  TestServer server;
  // The second argument is fed to the command as standard input. Its line end must not become part
  // of the password, which the sign-in below proves by leaving it out.
  json created = server.admin({"create-user", "--email", "stdin@example.com", "--password-stdin", "--workspace", "In"},
                              "from standard input\n");
  EXPECT_FALSE(created.value("userId", "").empty());
  EXPECT_FALSE(server.sign_in("stdin@example.com", "from standard input").empty());

  // Input that ends at once holds no password. This calls admin::run directly, because the exit
  // code and the error text are what is checked.
  std::istringstream empty("");
  std::ostringstream out, err;
  EXPECT_EQ(admin::run({"--data-dir", server.ctx().config.data_dir, "create-user", "--email", "none@example.com",
                        "--password-stdin"},
                       empty, out, err),
            1);
  EXPECT_NE(err.str().find("password"), std::string::npos) << err.str();
}

TEST(AdminPasswordTest, SetPasswordReplacesItAndEndsTheSessions) {
  TestServer server;
  SignedIn s = server.signed_in("reset@example.com");
  json changed =
      server.admin({"set-password", "--email", "reset@example.com", "--password-stdin"}, "a brand new one\n");
  // The same user id shows that the account was changed in place and not created again.
  EXPECT_EQ(changed.value("userId", ""), s.account.user_id);
  // This session was opened before the change and must stop working, or whoever held it would stay
  // signed in after a reset.
  EXPECT_EQ(server.accounts().Get("/v1/account", server.v1_headers(s.fallback))->status, 401)
      << "the old session lives on";
  auto old_password = server.accounts().Post(
      "/v1/account/sessions/email", server.v1_headers(""),
      json{{"email", "reset@example.com"}, {"password", s.account.password}}.dump(), "application/json");
  EXPECT_EQ(old_password->status, 401);
  EXPECT_FALSE(server.sign_in("reset@example.com", "a brand new one").empty());

  // Too short a password is refused here as well, for an account that does exist.
  std::istringstream in("short\n");
  std::ostringstream out, err;
  EXPECT_EQ(admin::run({"--data-dir", server.ctx().config.data_dir, "set-password", "--email", "reset@example.com",
                        "--password-stdin"},
                       in, out, err),
            1);
  // This password is long enough, so the unknown address is the only thing left to cause the
  // failure.
  std::istringstream none("long enough\n");
  EXPECT_EQ(admin::run({"--data-dir", server.ctx().config.data_dir, "set-password", "--email", "nobody@example.com",
                        "--password-stdin"},
                       none, out, err),
            1);
}

TEST(AdminPasswordTest, HelpListsEveryCommandAndFlag) {
  RunResult top = run_binary({"--help"});
  EXPECT_EQ(top.exit_code, 0) << top.err;
  // These lists are kept by hand: a new command or flag is checked only once its word is added
  // here.
  for (const char* word : {"serve", "admin", "--data-dir", "--bind", "--api-port", "--accounts-port", "--portal-port",
                           "--web-port", "--web-root", "--demo", "--allowed-origin", "--allow-desktop-captcha",
                           "--document-create-limit", "VELMORA_RECAPTCHA_SECRET"})
    EXPECT_NE(top.out.find(word), std::string::npos) << "velmora-server --help lacks " << word;

  RunResult admin_help = run_binary({"admin", "--help"});
  EXPECT_EQ(admin_help.exit_code, 0) << admin_help.err;
  for (const char* word : {"create-user", "set-password", "set-usage", "add-insights", "provision-knowledge", "--email",
                           "--password", "--password-stdin", "--name", "--workspace", "--role", "--organisation",
                           "--plan", "--limit", "--used", "--throttled", "--user", "--dataset-id"})
    EXPECT_NE(admin_help.out.find(word), std::string::npos) << "velmora-server admin --help lacks " << word;
  EXPECT_NE(admin_help.out.find("before or after the command"), std::string::npos) << admin_help.out;
  EXPECT_NE(admin_help.out.find("a JSON object or Markdown text"), std::string::npos) << admin_help.out;
}

// --data-dir is taken before or after the command, and both name the same directory.
TEST(AdminPasswordTest, TheDataDirectoryMayFollowTheCommand) {
  // The process id keeps test runs side by side apart. The directory is only named, not created,
  // so the command has to make it.
  std::string data =
      (std::filesystem::temp_directory_path() / ("velmora-admin-dir-" + std::to_string(::getpid()))).string();
  // Process ids are reused, and an account left from an earlier run would make the first
  // create-user fail.
  std::filesystem::remove_all(data);
  RunResult created = run_binary(
      {"admin", "create-user", "--email", "after@example.com", "--data-dir", data, "--password", "long enough one"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_TRUE(std::filesystem::exists(data + "/velmora.db"));
  // Same address, flag now before the command. The "already exists" refusal can arise only if both
  // orders reached the same database.
  RunResult again = run_binary(
      {"admin", "--data-dir", data, "create-user", "--email", "after@example.com", "--password", "long enough one"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  // The flag comes last with nothing after it, so the parser must report that and not read past
  // the arguments.
  RunResult missing = run_binary({"admin", "set-usage", "--organisation", "x", "--data-dir"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("--data-dir needs a value"), std::string::npos) << missing.err;
  std::filesystem::remove_all(data);
}

}  // namespace
}  // namespace velmora::testing
