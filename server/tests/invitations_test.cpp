// Invitations proven by the mailbox: the owner's approved invitation carries a one-time code
// (by e-mail, or shown to the owner on a server without e-mail), and only that code, entered by
// the invited address's own account, joins the workspace. Signing up with the address joins
// nothing; codes are hashed at rest, work once, expire, and lock after five wrong tries.
#include <gtest/gtest.h>

#include <regex>

#include "chat_support.h"
#include "db/database.h"
#include "db/documents_repo.h"
#include "support/smtp_sink.h"
#include "support/test_server.h"
#include "util/crypto.h"

namespace velmora::testing {
namespace {

std::string answer_text(TestServer& server, const SignedIn& who, const std::string& message,
                        const std::string& conversation, json* done) {
  auto res = post_chat(server, who.jwt, chat_body(message, "agent", conversation));
  EXPECT_EQ(res->status, 200) << res->body;
  std::string text;
  for (const StreamEvent& e : parse_event_stream(res->body)) {
    if (e.type == "token") text += e.data["content"].get<std::string>();
    if (e.type == "done") *done = e.data;
  }
  return text;
}

// The owner asks the agent to invite `email` and approves; the answer's text.
std::string invite(TestServer& server, const SignedIn& owner, const std::string& email) {
  json done;
  answer_text(server, owner, "Invite " + email, "", &done);
  EXPECT_TRUE(done["interaction"].is_object()) << done.dump();
  std::string yes = done["interaction"]["options"][0];
  json approved;
  return answer_text(server, owner, yes, done["conversationId"], &approved);
}

// The code in a text: three groups of four capitals and digits.
std::string code_in(const std::string& text) {
  std::smatch m;
  static const std::regex code("[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}");
  return std::regex_search(text, m, code) ? m.str() : "";
}

httplib::Result accept(TestServer& server, const SignedIn& who, const std::string& code) {
  return post(server, "/api/invitations/accept", {{"code", code}}, who.jwt);
}

SignedIn sign_in_as(TestServer& server, const Account& account) {
  SignedIn s{account, server.sign_in(account.email, "password123"), ""};
  s.jwt = server.jwt_for(s.fallback);
  return s;
}

// A different code of the same shape, for wrong tries.
std::string other_code(const std::string& code) {
  std::string wrong = code;
  wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
  return wrong;
}

TEST(InvitationsTest, TheStrangerWhoRegistersTheAddressFirstJoinsNothingAndOnlyTheCodeJoins) {
  TestServer server;  // no SMTP: the owner is shown the code to pass on
  SignedIn owner = server.signed_in("owner@example.com");
  std::string text = invite(server, owner, "carol@example.com");
  EXPECT_NE(text.find("Invitation recorded for **carol@example.com**"), std::string::npos) << text;
  EXPECT_NE(text.find("This server sends no e-mail"), std::string::npos) << text;
  std::string code = code_in(text);
  ASSERT_FALSE(code.empty()) << text;

  // Whoever registers the address first gets an account and nothing more.
  Account carol = server.create_account("carol@example.com", /*with_workspace=*/false);
  EXPECT_TRUE(db::organisations_of(server.ctx().store, carol.user_id).empty());
  SignedIn carol_in = sign_in_as(server, carol);

  // Kept only as the hash of the code without its dashes.
  std::string plain = code.substr(0, 4) + code.substr(5, 4) + code.substr(10, 4);
  {
    db::Connection conn = server.ctx().store.database.acquire();
    db::Statement st(conn, "SELECT code_hash FROM invitations WHERE email = 'carol@example.com'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), crypto::sha256_hex(plain));
  }

  auto wrong = accept(server, carol_in, other_code(code));
  EXPECT_EQ(wrong->status, 400);
  EXPECT_EQ(parse(wrong->body)["code"], "INVALID_CODE");
  EXPECT_TRUE(db::organisations_of(server.ctx().store, carol.user_id).empty());

  // Typed in small letters without dashes, it still reads as the code.
  std::string typed = plain;
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto joined = accept(server, carol_in, typed);
  ASSERT_EQ(joined->status, 200) << joined->body;
  EXPECT_EQ(parse(joined->body)["organisationId"], owner.account.organisation_id);
  EXPECT_EQ(parse(joined->body)["role"], "member");
  EXPECT_EQ(db::organisations_of(server.ctx().store, carol.user_id),
            std::vector<std::string>{owner.account.organisation_id});
  EXPECT_EQ(db::member_role(server.ctx().store, carol.user_id, owner.account.organisation_id), "member");

  auto again = accept(server, carol_in, code);
  EXPECT_EQ(again->status, 400) << "a code works once";
  EXPECT_EQ(db::organisations_of(server.ctx().store, carol.user_id).size(), 1u);
  EXPECT_EQ(accept(server, carol_in, "  - ")->status, 400);
  EXPECT_EQ(post(server, "/api/invitations/accept", {{"code", code}}, "")->status, 401);
}

TEST(InvitationsTest, AnotherUsersCodeAnExpiredCodeAndTooManyWrongTriesJoinNothing) {
  TestServer server;
  SignedIn owner = server.signed_in("owner@example.com");
  std::string dave_code = code_in(invite(server, owner, "dave@example.com"));
  std::string erin_code = code_in(invite(server, owner, "erin@example.com"));
  std::string frank_code = code_in(invite(server, owner, "frank@example.com"));
  ASSERT_FALSE(dave_code.empty() || erin_code.empty() || frank_code.empty());
  SignedIn dave = sign_in_as(server, server.create_account("dave@example.com", false));
  SignedIn erin = sign_in_as(server, server.create_account("erin@example.com", false));
  SignedIn frank = sign_in_as(server, server.create_account("frank@example.com", false));

  // Erin holds Dave's code (a forwarded e-mail): it is not hers to use.
  auto stolen = accept(server, erin, dave_code);
  EXPECT_EQ(stolen->status, 400);
  EXPECT_TRUE(db::organisations_of(server.ctx().store, erin.account.user_id).empty());

  // Five wrong tries lock Dave's invitation; the right code then no longer joins.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(accept(server, dave, other_code(dave_code))->status, 400) << i;
  auto locked = accept(server, dave, dave_code);
  EXPECT_EQ(locked->status, 429);
  EXPECT_EQ(parse(locked->body)["code"], "TOO_MANY_TRIES");
  EXPECT_TRUE(db::organisations_of(server.ctx().store, dave.account.user_id).empty());

  // Past 14 days a code has expired.
  server.advance_clock_ms(15LL * 86'400'000);
  for (SignedIn* who : {&owner, &erin, &frank}) who->jwt = server.jwt_for(who->fallback);  // tokens last 15 min
  auto expired = accept(server, frank, frank_code);
  EXPECT_EQ(expired->status, 410);
  EXPECT_EQ(parse(expired->body)["code"], "CODE_EXPIRED");
  EXPECT_TRUE(db::organisations_of(server.ctx().store, frank.account.user_id).empty());

  // A new invitation gives a new code that works; Erin's own code (one wrong try against it) too.
  std::string renewed = code_in(invite(server, owner, "frank@example.com"));
  ASSERT_FALSE(renewed.empty());
  EXPECT_NE(renewed, frank_code);
  EXPECT_EQ(accept(server, frank, renewed)->status, 200);
  EXPECT_EQ(accept(server, erin, erin_code)->status, 410) << "Erin's code expired with the others";

  // However many invitations there are, one user tries at most ten codes in ten minutes.
  SignedIn guesser = server.signed_in("guess@example.com", false);
  int refused = 0;
  for (int i = 0; i < 12; ++i)
    refused += accept(server, guesser, "AAAA-AAAA-AAA" + std::to_string(i % 10))->status == 429;
  EXPECT_EQ(refused, 2);
}

TEST(InvitationsTest, WithEmailTheCodeGoesToTheMailboxAndNotIntoTheChat) {
  SmtpSink smtp;
  TestServer server([&](ServerConfig& c) {
    c.notifications.smtp_host = "127.0.0.1";
    c.notifications.smtp_port = smtp.port();
    c.notifications.smtp_security = "none";
    c.notifications.smtp_user = "velmora";
    c.notifications.smtp_password = "s3cret";
    c.notifications.smtp_sender = "team@velmora.test";
    c.notifications.daily_feed_minute = -1;
  });
  SignedIn owner = server.signed_in("owner@example.com");
  std::string text = invite(server, owner, "hana@example.com");
  EXPECT_NE(text.find("Invitation sent to **hana@example.com**"), std::string::npos) << text;
  EXPECT_EQ(code_in(text), "") << "the chat never shows the code that went by e-mail: " << text;
  auto mails = smtp.messages(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("X-Envelope-To: hana@example.com"), std::string::npos);
  std::string first = code_in(mails[0]);
  ASSERT_FALSE(first.empty()) << mails[0];

  // Inviting again sends a new code; the first stops working.
  invite(server, owner, "hana@example.com");
  mails = smtp.messages(2);
  ASSERT_EQ(mails.size(), 2u);
  std::string second = code_in(mails[0]) == first ? code_in(mails[1]) : code_in(mails[0]);
  ASSERT_NE(second, first);
  SignedIn hana = sign_in_as(server, server.create_account("hana@example.com", false));
  EXPECT_EQ(accept(server, hana, first)->status, 400);
  EXPECT_EQ(accept(server, hana, second)->status, 200);
  EXPECT_EQ(db::organisations_of(server.ctx().store, hana.account.user_id),
            std::vector<std::string>{owner.account.organisation_id});
}

}  // namespace
}  // namespace velmora::testing
