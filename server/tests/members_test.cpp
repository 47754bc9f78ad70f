// What a workspace member reaches through its membership: only its own and the workspace's
// context in the agent, no stronger role than the caller holds, and role checks by the strongest
// membership.
#include <gtest/gtest.h>

#include <thread>

#include "agent/workspace_repo.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

// ---- workspace members ---------------------------------------------------------------------

class MembersTest : public ::testing::Test {
 protected:
  // The second account is created without a workspace, so add_member is its only link to the
  // owner's workspace. The owner signs in first because that workspace's id is needed for the
  // membership.
  void SetUp() override {
    a = server.signed_in("owner@example.com");
    c = server.signed_in("member@example.com", /*with_workspace=*/false);
    wa = a.account.organisation_id;
    server.add_member(c.account, wa, "member");
  }

  int set(const SignedIn& s, const json& body) { return post(server, "/api/settings", body, s.jwt)->status; }

  // The raw result is returned so that callers can check that the request went through before they
  // look at its status.
  httplib::Result create_membership(const SignedIn& s, const json& data) {
    return server.accounts().Post(server.documents_path("user_organisations"), server.v1_headers(s.fallback),
                                  json{{"documentId", "unique()"}, {"data", data}}.dump(), "application/json");
  }

  TestServer server;
  SignedIn a, c;
  std::string wa;
};

TEST_F(MembersTest, TheAgentReadsOnlyTheWorkspaceRecordAndTheCallersOwnContext) {
  ASSERT_EQ(set(c, {{"userId", c.account.user_id},
                    {"organisationId", wa},
                    {"settingKey", "workspace_context"},
                    {"settingValue", {{"companyName", "C private"}}}}),
            200);
  // The owner has no context yet, and another member's private one must not be used in its place.
  EXPECT_TRUE(agent::load_workspace(server.ctx().store, a.account.user_id, "A", wa).context.is_null());
  EXPECT_EQ(agent::load_workspace(server.ctx().store, c.account.user_id, "C", wa).context["companyName"], "C private");

  ASSERT_EQ(set(a, {{"userId", a.account.user_id},
                    {"organisationId", wa},
                    {"settingKey", "workspace_context"},
                    {"settingValue", {{"companyName", "A own"}}}}),
            200);
  EXPECT_EQ(agent::load_workspace(server.ctx().store, a.account.user_id, "A", wa).context["companyName"], "A own");

  // Without a userId the setting belongs to the workspace itself. It then takes precedence over
  // both private contexts, so this step has to come last: made earlier, it would hide the values
  // checked above.
  ASSERT_EQ(
      set(a,
          {{"organisationId", wa}, {"settingKey", "workspace_context"}, {"settingValue", {{"companyName", "Shared"}}}}),
      200);
  EXPECT_EQ(agent::load_workspace(server.ctx().store, a.account.user_id, "A", wa).context["companyName"], "Shared");
  EXPECT_EQ(agent::load_workspace(server.ctx().store, c.account.user_id, "C", wa).context["companyName"], "Shared");
}

TEST_F(MembersTest, AMembershipGrantsNoMoreThanTheCallersRole) {
  struct Case {
    const char* name;
    bool by_owner;
    json role;  // null: member absent
    int status;
  };
  // In each row the caller creates a membership for itself, in the "adds" rows too. A missing or
  // unknown role is refused rather than read as "member", and the owner may grant a role up to its
  // own.
  const Case cases[] = {
      {"member makes itself owner", false, "owner", 401},        {"member makes itself admin", false, "admin", 401},
      {"member with an unknown role", false, "superuser", 401},  {"member without a role", false, nullptr, 401},
      {"member adds a member membership", false, "member", 201}, {"owner adds an admin membership", true, "admin", 201},
      {"owner adds an owner membership", true, "owner", 201},
  };
  for (const Case& k : cases) {
    const SignedIn& who = k.by_owner ? a : c;
    json data = {{"user_id", who.account.user_id}, {"organisation_id", wa}, {"email", who.account.email}};
    // For a null role the field is left out altogether, which is a different request from one that
    // sends null.
    if (!k.role.is_null()) data["role"] = k.role;
    auto res = create_membership(who, data);
    ASSERT_TRUE(res) << k.name;
    EXPECT_EQ(res->status, k.status) << k.name << ": " << res->body;
    if (k.status == 401) {
      EXPECT_NE(res->body.find("permission"), std::string::npos) << k.name;
    }
  }
  // The member is still only a member: changing the workspace stays refused.
  auto rename =
      server.accounts().Patch(server.documents_path("organisations") + "/" + wa, server.v1_headers(c.fallback),
                              json{{"data", {{"name", "Mine now"}}}}.dump(), "application/json");
  // One row above did give the member a second "member" membership. Two of them add up to no more
  // than one.
  EXPECT_EQ(rename->status, 401);
}

TEST_F(MembersTest, RoleChecksReadTheStrongestMembership) {
  // The pause gives the two memberships different creation times. SetUp's "member" row is the
  // older, so a check that stopped at the oldest row would refuse the rename below.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server.add_member(c.account, wa, "admin");  // newer than the "member" one
  auto rename =
      server.accounts().Patch(server.documents_path("organisations") + "/" + wa, server.v1_headers(c.fallback),
                              json{{"data", {{"name", "Renamed by admin"}}}}.dump(), "application/json");
  ASSERT_TRUE(rename);
  EXPECT_EQ(rename->status, 200) << rename->body;
}

}  // namespace
}  // namespace velmora::testing
