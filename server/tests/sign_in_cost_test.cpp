// A failed sign-in must cost the same whether or not the e-mail has an account, or the answer's
// timing tells which addresses are registered. Rather than time requests, this program stands
// in for libargon2's verify (forwarding to the real one) and counts how each sign-in used it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace {

std::mutex seen_mutex;
std::vector<std::string> seen_hashes;

}  // namespace

extern "C" int argon2id_verify(const char* encoded, const void* pwd, const size_t pwdlen) {
  using Verify = int (*)(const char*, const void*, size_t);
  static Verify real = reinterpret_cast<Verify>(dlsym(RTLD_NEXT, "argon2id_verify"));
  {
    std::lock_guard<std::mutex> lock(seen_mutex);
    seen_hashes.emplace_back(encoded ? encoded : "");
  }
  return real ? real(encoded, pwd, pwdlen) : -1;
}

namespace velmora::testing {
namespace {

std::vector<std::string> take_seen() {
  std::lock_guard<std::mutex> lock(seen_mutex);
  std::vector<std::string> out;
  out.swap(seen_hashes);
  return out;
}

// "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" → "$argon2id$v=19$m=19456,t=2,p=1"
std::string parameters(const std::string& encoded) {
  size_t cut = encoded.find('$', encoded.find("$m="));
  return encoded.substr(0, cut);
}

TEST(SignInCostTest, AnUnknownEmailIsCheckedAgainstAHashOfTheSameCost) {
  TestServer server;
  server.create_account("known@example.com");
  auto attempt = [&](const std::string& email) {
    auto res =
        server.accounts().Post("/v1/account/sessions/email", server.v1_headers(""),
                               json{{"email", email}, {"password", "wrong-password"}}.dump(), "application/json");
    EXPECT_EQ(res->status, 401);
    return take_seen();
  };
  std::vector<std::string> known = attempt("known@example.com");
  std::vector<std::string> unknown = attempt("nobody@example.com");
  ASSERT_EQ(known.size(), 1u);
  ASSERT_EQ(unknown.size(), 1u) << "an unknown e-mail is refused without any password check";
  EXPECT_EQ(parameters(unknown[0]), parameters(known[0]));
  EXPECT_EQ(unknown[0].size(), known[0].size());
  // Both answers are the same refusal.
  EXPECT_EQ(attempt("nobody@example.com").size(), 1u);
}

}  // namespace
}  // namespace velmora::testing
