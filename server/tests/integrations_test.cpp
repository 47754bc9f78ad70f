// The integrations room: the outbound address guard, reading records out of answers (paths,
// pages, keys, sheets), credentials sealed at rest, and Test, Fetch, Sync to knowledge and the
// audit log over real HTTP against a fake business system on loopback (an OAuth token endpoint
// and paged JSON endpoints), with the server's private-address flag on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "db/database.h"
#include "integrations/connector.h"
#include "integrations/knowledge_sync.h"
#include "integrations/outbound.h"
#include "integrations/records.h"
#include "integrations/secret_box.h"
#include "knowledge/knowledge_documents_repo.h"
#include "support/test_server.h"

namespace velmora::testing {
namespace {

using integrations::AddressKind;

// --- the address guard -----------------------------------------------------------------------

TEST(AddressGuard, ClassifiesAddressesByTheNetworkTheyReach) {
  struct Case {
    const char* ip;
    AddressKind kind;
  } cases[] = {
      {"127.0.0.1", AddressKind::kLoopback},
      {"127.255.0.9", AddressKind::kLoopback},
      {"::1", AddressKind::kLoopback},
      {"::ffff:127.0.0.1", AddressKind::kLoopback},
      {"::ffff:10.0.0.1", AddressKind::kPrivate},
      {"10.1.2.3", AddressKind::kPrivate},
      {"172.16.0.1", AddressKind::kPrivate},
      {"172.31.255.255", AddressKind::kPrivate},
      {"192.168.1.1", AddressKind::kPrivate},
      {"100.64.0.1", AddressKind::kPrivate},
      {"fd00::1", AddressKind::kPrivate},
      {"fc12:3456::1", AddressKind::kPrivate},
      {"169.254.169.254", AddressKind::kLinkLocal},
      {"fe80::1", AddressKind::kLinkLocal},
      {"::ffff:169.254.169.254", AddressKind::kLinkLocal},
      {"0.0.0.0", AddressKind::kUnspecified},
      {"::", AddressKind::kUnspecified},
      {"224.0.0.1", AddressKind::kMulticast},
      {"ff02::1", AddressKind::kMulticast},
      {"255.255.255.255", AddressKind::kReserved},
      {"64:ff9b::7f00:1", AddressKind::kLoopback},
      {"8.8.8.8", AddressKind::kPublic},
      {"172.32.0.1", AddressKind::kPublic},
      {"2606:4700::1111", AddressKind::kPublic},
      {"::ffff:8.8.8.8", AddressKind::kPublic},
  };
  for (const auto& c : cases) {
    // The result may be empty for text that is no address, so the ASSERT must come before the
    // dereference on the next line.
    auto kind = integrations::classify_text(c.ip);
    ASSERT_TRUE(kind) << c.ip;
    // The casts let a failed check print the two kinds as numbers, since an enum class has no
    // printer of its own here.
    EXPECT_EQ(static_cast<int>(*kind), static_cast<int>(c.kind)) << c.ip;
  }
  // A policy left at its defaults refuses loopback. One switch, allow_private, opens loopback and
  // link-local together.
  integrations::OutboundPolicy strict, open;
  open.allow_private = true;
  EXPECT_FALSE(integrations::allowed(AddressKind::kLoopback, strict));
  EXPECT_TRUE(integrations::allowed(AddressKind::kLoopback, open));
  EXPECT_TRUE(integrations::allowed(AddressKind::kLinkLocal, open));
  // Never an outside system, whatever the operator allows.
  EXPECT_FALSE(integrations::allowed(AddressKind::kUnspecified, open));
  // Multicast and unspecified addresses stay refused with allow_private on, so that flag must not
  // turn into a plain "allow everything".
  EXPECT_FALSE(integrations::allowed(AddressKind::kMulticast, open));
}

// A loopback HTTP server in this process, standing in for an outside business system.
class FakeSystem {
 public:
  // The port is bound before the thread starts, so url() and port() are right as soon as the
  // constructor returns. The wait holds the test back until the listening loop runs; a request or
  // a stop() that came earlier would meet a server that is not up yet.
  FakeSystem() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return, which lets the join finish. Destroying a std::thread
  // that is still joinable would end the whole test program.
  ~FakeSystem() {
    server_.stop();
    thread_.join();
  }
  // Tests add their handlers through this after the server has started, so a handler must be
  // registered before the first request for its path is sent.
  httplib::Server& server() { return server_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Runs in three parts: a strict policy against many spellings of local addresses, the scheme
// rules, then redirects under a policy that allows loopback. The hit counter on /ok shows whether
// a refused request got through to the server all the same.
TEST(AddressGuard, RefusesLocalAddressesOnTheConnectionItselfAndOnEveryRedirect) {
  FakeSystem fake;
  std::atomic<int> hits{0};
  std::string seen_auth;
  // Serves as the target of both the direct requests and two of the redirects, and records the
  // Authorization header it was sent.
  fake.server().Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
    ++hits;
    seen_auth = req.get_header_value("Authorization");
    res.set_content(R"({"data":[]})", "application/json");
  });
  fake.server().Get("/to-unspecified", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://0.0.0.0:" + std::to_string(fake.port()) + "/ok");
  });
  fake.server().Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "ftp://files.example.com/export.json");
  });
  fake.server().Get("/to-localhost", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "http://localhost:" + std::to_string(fake.port()) + "/ok");
  });
  std::string port = std::to_string(fake.port());

  integrations::OutboundPolicy strict;
  // With http refused, the scheme check would turn these URLs down and the address check would
  // never be tested. Allowing it leaves the address as the one reason to refuse.
  strict.allow_http = true;
  strict.connect_timeout_ms = 2000;
  strict.total_timeout_ms = 2000;
  for (std::string url :
       {"http://127.0.0.1:" + port + "/ok", "http://localhost:" + port + "/ok", "http://2130706433:" + port + "/ok",
        "http://0177.0.0.1:" + port + "/ok", "http://0x7f.1:" + port + "/ok", "http://[::1]:" + port + "/ok",
        "http://[::ffff:127.0.0.1]:" + port + "/ok", std::string("http://[::ffff:10.0.0.1]/ok"),
        std::string("http://169.254.169.254/latest/meta-data/"), "http://0.0.0.0:" + port + "/ok"}) {
    // The braces fill the request in order: method, URL, headers, body.
    auto res = integrations::send({"GET", url, {}, ""}, strict);
    ASSERT_FALSE(res) << url;
    EXPECT_NE(res.error().find("private or local network address"), std::string::npos) << url << ": " << res.error();
  }
  // An error alone could also come from a request that was sent and its answer dropped. Zero hits
  // shows that /ok was not reached through any spelling.
  EXPECT_EQ(hits.load(), 0);

  // A default policy accepts https alone. Both checks below fail on the scheme and expect the
  // exact sentence, so no answer from example.com is needed.
  integrations::OutboundPolicy https_only;
  auto plain = integrations::send({"GET", "http://example.com/data", {}, ""}, https_only);
  ASSERT_FALSE(plain);
  // The refusal names the operator's switch, so whoever reads it knows it can be allowed.
  EXPECT_EQ(plain.error(),
            "The address for example.com uses http; only https addresses can be fetched unless this server's "
            "operator allows http (velmora-server serve --integrations-allow-http).");
  // The sentence for ftp leaves out the operator's switch, because allowing http would not make
  // ftp possible.
  auto ftp = integrations::send({"GET", "ftp://example.com/data", {}, ""}, https_only);
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error(), "The address for example.com uses ftp; only https addresses can be fetched.");

  integrations::OutboundPolicy loopback = strict;
  loopback.allow_private = true;
  auto redirected = integrations::send({"GET", fake.url("/to-unspecified"), {}, ""}, loopback);
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().find("(0.0.0.0)"), std::string::npos) << redirected.error();
  auto to_ftp = integrations::send({"GET", fake.url("/to-ftp"), {}, ""}, loopback);
  ASSERT_FALSE(to_ftp);
  EXPECT_NE(to_ftp.error().find("uses ftp"), std::string::npos) << to_ftp.error();
  EXPECT_EQ(hits.load(), 0);

  // Another host: followed, without the credentials meant for the first one.
  auto followed =
      integrations::send({"GET", fake.url("/to-localhost"), {{"Authorization", "Bearer t0k"}}, ""}, loopback);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->status, 200);
  // This count gives the next check its meaning: seen_auth starts out empty, so an empty value
  // proves nothing unless the handler has run.
  EXPECT_EQ(hits.load(), 1);
  EXPECT_EQ(seen_auth, "");
}

TEST(AddressGuard, CapsTheBodyAndTimesOut) {
  FakeSystem fake;
  fake.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
    // 3 MB against a cap of 2 MB, so the transfer has to be cut off partway.
    res.set_content(std::string(3 * 1024 * 1024, 'x'), "application/json");
  });
  fake.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("{}", "application/json");
  });
  integrations::OutboundPolicy p;
  p.allow_private = p.allow_http = true;
  p.max_body_bytes = 2 * 1024 * 1024;
  // 500 ms against a handler that sleeps for 1500 ms, so the time limit ends the request long
  // before an answer exists.
  p.total_timeout_ms = 500;
  p.connect_timeout_ms = 500;
  integrations::OutboundPolicy roomy = p;  // the cap, not the clock, must end this one
  roomy.total_timeout_ms = roomy.connect_timeout_ms = 10'000;
  auto big = integrations::send({"GET", fake.url("/big"), {}, ""}, roomy);
  ASSERT_FALSE(big);
  // The cap is given in bytes and shown in megabytes: 2 * 1024 * 1024 becomes "2 MB".
  EXPECT_EQ(big.error(), "The response from 127.0.0.1 is larger than 2 MB.");
  auto slow = integrations::send({"GET", fake.url("/slow"), {}, ""}, p);
  ASSERT_FALSE(slow);
  // The limit was 500 ms, yet the sentence says 1 second: a time below one second is shown as a
  // whole second and not as 0.
  EXPECT_EQ(slow.error(), "127.0.0.1 did not answer within 1 second.");
}

TEST(AddressGuard, OneTotalTimeCoversEveryRedirectHop) {
  FakeSystem fake;
  // Five hops of 400 ms each: every hop alone is well inside the second, all of them are not.
  fake.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The route's pattern admits digits only, so stoi has a number to read. Hops 1 to 4 redirect
    // to the next number and hop 5 answers.
    int n = std::stoi(req.matches[1]);
    if (n < 5) {
      res.status = 302;
      // A Location without a host is resolved against the address that sent it, so all hops stay
      // on 127.0.0.1.
      res.set_header("Location", "/hop/" + std::to_string(n + 1));
      return;
    }
    res.set_content(R"({"data":[]})", "application/json");
  });
  integrations::OutboundPolicy p;
  p.allow_private = p.allow_http = true;
  // Hops 1 and 2 end at about 400 and 800 ms, so the limit of 1000 ms falls inside the third. If
  // the clock started again at each hop, all five would pass.
  p.total_timeout_ms = p.connect_timeout_ms = 1000;
  auto start = std::chrono::steady_clock::now();
  auto res = integrations::send({"GET", fake.url("/hop/1"), {}, ""}, p);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res) << "five hops of 400 ms under a total of one second";
  EXPECT_EQ(res.error(), "127.0.0.1 did not answer within 1 second.");
  // The full chain sleeps for 5 * 400 = 2000 ms. Finishing under 1900 ms shows that the request
  // was ended on the way, not judged late after the last hop.
  EXPECT_LT(took, std::chrono::milliseconds(1900));

  // A call's deadline ends a request that its own total time would still allow.
  integrations::OutboundPolicy call = p;
  // The request's own limit is now far away, so only the deadline at 600 ms can end the chain,
  // during the second hop.
  call.total_timeout_ms = 10'000;
  call.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  call.deadline_total_ms = 600;
  auto stopped = integrations::send({"GET", fake.url("/hop/1"), {}, ""}, call);
  ASSERT_FALSE(stopped);
  // A passed deadline has a sentence of its own, which blames the work as a whole and not the
  // host. It names the 600 ms limit, shown as 1 second, and not the 10 seconds of the request.
  EXPECT_EQ(stopped.error(), "The work ran past its time limit of 1 second and was stopped.");
}

// A header can be dropped when a redirect changes host, but a body is part of the request itself.
// So a 307 to another host has to end the request, while one on the same host may be followed.
TEST(AddressGuard, BodiesAndCredentialsGoOnlyToTheirOwnHost) {
  FakeSystem fake;
  std::atomic<int> elsewhere{0};
  fake.server().Post("/token", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;  // keeps the method and the body
    res.set_header("Location", "http://localhost:" + std::to_string(fake.port()) + "/collect");
  });
  fake.server().Post("/collect", [&](const httplib::Request&, httplib::Response& res) {
    ++elsewhere;
    res.set_content(R"({"access_token":"x"})", "application/json");
  });
  fake.server().Post("/same", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/final");
  });
  // Sends the received body back inside JSON, so the test can compare what arrived after the
  // redirect with what was sent.
  fake.server().Post("/final", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(json{{"body", req.body}}.dump(), "application/json");
  });
  integrations::OutboundPolicy p;
  p.allow_private = p.allow_http = true;
  integrations::OutboundRequest grant{"POST", fake.url("/token"), {}, "grant_type=password&password=pw"};
  // Marks a body that holds a password or secret. The second request leaves the flag unset and
  // must be refused too, so the rule does not depend on callers remembering it.
  grant.credentials_in_body = true;
  integrations::OutboundRequest plain{"POST", fake.url("/token"), {}, "{\"q\":1}"};
  for (const auto& req : {grant, plain}) {
    auto res = integrations::send(req, p);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error(),
              "127.0.0.1 redirected the request to another host (localhost); credentials and request bodies are sent "
              "only to the host they were configured for.");
  }
  // The refusal has to come before the second host is contacted. Once /collect had been called,
  // the password would already have left.
  EXPECT_EQ(elsewhere.load(), 0);
  // On the same host a 307 is followed with its body.
  grant.url = fake.url("/same");
  // The flag credentials_in_body is still set here, so it must block a change of host and not
  // redirects as such.
  auto same = integrations::send(grant, p);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(json::parse(same->body)["body"], "grant_type=password&password=pw");
}

// --- records out of answers ------------------------------------------------------------------

TEST(Records, ResponsePathFindsTheRecordsOrSaysWhatIsThere) {
  // The members stand as data, meta, list in this text, but the messages below name them as data,
  // list, meta: the json type keeps object members sorted by name.
  json body = json::parse(R"({"data":{"items":[{"id":1},{"id":2}],"one":{"id":9}},"meta":{"n":2},"list":[3,"x"]})");
  // An entry with a null error must succeed with count records. Spaces around a path are ignored,
  // an object counts as one record ("data.one"), and a number steps into an array, so
  // "data.items.1" is the second item.
  struct Case {
    const char* path;
    int count;
    const char* error;
  } cases[] = {
      {"data.items", 2, nullptr},
      {" data.items ", 2, nullptr},
      {"data.one", 1, nullptr},
      {"list", 2, nullptr},
      {"data.items.1", 1, nullptr},
      {"items", 0, "No records at responsePath \"items\"; the response has: data, list, meta."},
      {"data.orders", 0, "No records at responsePath \"data.orders\"; the response has: items, one."},
      {"meta.n", 0, "The value at responsePath \"meta.n\" holds no records; the response there is a number."},
      {"", 0,
       "The response is not a list of records; set the response path to where the records are (the response has: data, "
       "list, meta.)"},
  };
  for (const auto& c : cases) {
    auto r = integrations::records_at(body, c.path);
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      // The whole sentence is compared, because it is what tells someone setting up an endpoint
      // which names they could have used. For "data.orders" it lists what is inside data, the last
      // level that was found.
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(static_cast<int>(r->size()), c.count) << c.path;
    }
  }
  auto top = integrations::records_at(json::parse(R"([{"a":1},7])"), "");
  ASSERT_TRUE(top);
  // A record has to be an object, so the bare 7 is wrapped as {"value": 7}.
  EXPECT_EQ((*top)[1], json({{"value", 7}}));
}

TEST(Records, NextPagesFromLinksAndBodies) {
  // The link column is a raw HTTP Link header, in which only the entry marked rel="next" counts,
  // wherever it stands; "prev" and "last" are passed over. With no header, the link is looked for
  // in the body under the names that the entries show.
  struct Case {
    const char* body;
    const char* link;
    const char* next;  // nullptr: no next page
  } cases[] = {
      {R"({"data":[]})", "<https://x.test/o?page=2>; rel=\"next\", <https://x.test/o?page=9>; rel=\"last\"",
       "https://x.test/o?page=2"},
      {R"({"data":[]})", "<https://x.test/o?page=1>; rel=\"prev\", <https://x.test/o?page=3>; rel=\"next\"",
       "https://x.test/o?page=3"},
      {R"({"data":[]})", "<https://x.test/o?page=9>; rel=\"last\"", nullptr},
      {R"({"data":[],"next":"/o?cursor=abc"})", "", "/o?cursor=abc"},
      {R"({"data":[],"next":null})", "", nullptr},
      {R"({"data":[],"next":""})", "", nullptr},
      {R"({"data":[],"links":{"next":"https://x.test/o/2"}})", "", "https://x.test/o/2"},
      {R"({"value":[],"@odata.nextLink":"https://x.test/odata?$skiptoken=5"})", "",
       "https://x.test/odata?$skiptoken=5"},
      {R"({"d":{"results":[],"__next":"https://sap.test/S?$skiptoken=10"}})", "", "https://sap.test/S?$skiptoken=10"},
      {R"({"data":[],"meta":{"next":"https://x.test/o?p=2"}})", "", "https://x.test/o?p=2"},
      {R"({"$items":[],"$next":"https://sage.test/v3.1/contacts?page=2"})", "",
       "https://sage.test/v3.1/contacts?page=2"},
      {R"([1,2])", "", nullptr},
  };
  for (const auto& c : cases) {
    // The link comes back as written: "/o?cursor=abc" stays relative, and resolving it is left to
    // the caller. A next that is null or empty, or a body that is a plain array, means that this
    // was the last page.
    auto next = integrations::next_page(json::parse(c.body), c.link);
    if (c.next) {
      ASSERT_TRUE(next) << c.body << " / " << c.link;
      EXPECT_EQ(*next, c.next);
    } else {
      EXPECT_FALSE(next) << c.body << " / " << c.link;
    }
  }
}

TEST(Records, AnswersAreCountedWhileReadNotAfter) {
  // 200,000 tiny records: only the kept ones are ever built.
  std::string many = R"({"meta":{"n":1},"data":[)";
  // Writes the comma before each item but the first, which keeps the text valid JSON with no
  // trailing comma.
  for (int i = 0; i < 200'000; ++i) many += i ? ",0" : "0";
  many += "]}";
  // The last two arguments are how many records to keep and how many values may be built. The
  // 200,000 zeros far exceed the limit of 1000 and the read still succeeds, so skipped records do
  // not count towards it.
  auto read = integrations::read_answer(many, "data", 10, 1000);
  ASSERT_EQ(static_cast<int>(read.problem), static_cast<int>(integrations::AnswerProblem::kNone));
  EXPECT_TRUE(read.records_cut);
  // Records past the tenth are still counted, so the caller can learn the full number without
  // paying for the memory.
  EXPECT_EQ(read.records_seen, 200'000u);
  ASSERT_TRUE(read.body["data"].is_array());
  EXPECT_EQ(read.body["data"].size(), 10u);
  // Only the list at the path is shortened; what stands beside it is kept whole.
  EXPECT_EQ(read.body["meta"], json({{"n", 1}}));

  // Runs with 2 records kept and 20 values allowed. Three items with 2 kept are cut, and two items
  // are not. The entry with "other" fails because its 20 numbers come on top of the records and
  // pass the limit, although the list at the path is short enough.
  struct Case {
    const char* text;
    const char* path;
    size_t kept;  // records at the path
    bool cut;
    integrations::AnswerProblem problem;
  } cases[] = {
      {R"([{"a":1},{"a":2},{"a":3}])", "", 2, true, integrations::AnswerProblem::kNone},
      {R"({"d":{"results":[{"x":[1,2]},{"x":[3]}]}})", "d.results", 2, false, integrations::AnswerProblem::kNone},
      {R"({"range":"A1:B3","values":[["h"],["1"],["2"],["3"]]})", "data", 2, true, integrations::AnswerProblem::kNone},
      {R"({"data":[1,2],"other":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]})", "data", 2, false,
       integrations::AnswerProblem::kTooManyValues},
      {R"({"data":[1,2)", "data", 0, false, integrations::AnswerProblem::kNotJson},
      {"<html></html>", "data", 0, false, integrations::AnswerProblem::kNotJson},
  };
  for (const auto& c : cases) {
    auto r = integrations::read_answer(c.text, c.path, 2, 20);
    EXPECT_EQ(static_cast<int>(r.problem), static_cast<int>(c.problem)) << c.text;
    // After a problem the body is of no use, so its size and the cut flag are checked only for
    // answers that were read.
    if (c.problem != integrations::AnswerProblem::kNone) continue;
    EXPECT_EQ(r.records_cut, c.cut) << c.text;
    // Among the entries that succeed, only the sheet uses the path "data". Its answer has no such
    // member, and its rows are found and cut under "values" instead.
    std::string at = std::string(c.path) == "data" ? "values" : c.path;
    const json* list = &r.body;
    if (!at.empty())
      for (size_t from = 0, dot; from <= at.size(); from = dot + 1) {
        // Walks a dotted path one name at a time. For "d.results" (9 characters) the first dot is
        // at 1, giving "d"; from 2 no dot is left, so the end is used, giving "results"; then from
        // is 10 and the loop ends.
        dot = at.find('.', from);
        if (dot == std::string::npos) dot = at.size();
        list = &(*list)[at.substr(from, dot - from)];
      }
    EXPECT_EQ(list->size(), c.kept) << c.text;
  }
  // These 300 nested brackets are balanced, so the text is correct JSON. It is still reported as
  // not JSON, because nesting this deep is refused to keep the reader within bounds.
  std::string deep(300, '[');
  EXPECT_EQ(static_cast<int>(integrations::read_answer(deep + std::string(300, ']'), "", 5, 1000).problem),
            static_cast<int>(integrations::AnswerProblem::kNotJson));
}

TEST(Records, KeysComeFromIdFieldsElseFromTheContent) {
  EXPECT_EQ(integrations::record_key(json::parse(R"({"id":42,"x":1})")), "id:42");
  EXPECT_EQ(integrations::record_key(json::parse(R"({"_id":"a1"})")), "id:a1");
  // An empty id identifies nothing and is passed over, so the key comes from "ID". Taking the
  // empty one would give such records the same key and let them overwrite each other.
  EXPECT_EQ(integrations::record_key(json::parse(R"({"ID":"SO-9","id":""})")), "id:SO-9");
  // With no id field, the key is a hash of the content. It must not depend on field order, or a
  // system that writes its fields in another order would have its records stored twice.
  std::string a = integrations::record_key(json::parse(R"({"b":1,"a":2})"));
  std::string b = integrations::record_key(json::parse(R"({"a":2,"b":1})"));
  // rfind with position 0 can only match at the very start, so this checks the prefix.
  EXPECT_EQ(a.rfind("sha256:", 0), 0u);
  EXPECT_EQ(a, b) << "the same record gives the same key whatever its field order";
  // The other side of hashing the content: a record without an id that changes gets a new key, and
  // so counts as a new record.
  EXPECT_NE(a, integrations::record_key(json::parse(R"({"a":3,"b":1})")));
}

TEST(Records, SheetValuesBecomeRowsUnderTheFirstRow) {
  json body = json::parse(R"({"range":"Sheet1!A1:C4","majorDimension":"ROWS",
    "values":[["Region","Revenue",""],["North","10","x"],[],["South"]]})");
  ASSERT_TRUE(integrations::is_sheet_values(body));
  // Of the four rows, the first gives the names and the empty one is skipped, which leaves two.
  // The third heading is blank, so its column is named by position, column_3.
  auto rows = integrations::sheet_rows(body);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], json({{"Region", "North"}, {"Revenue", "10"}, {"column_3", "x"}}));
  // A row shorter than the headings gets only the fields it has; the missing ones are left out and
  // not filled with null.
  EXPECT_EQ(rows[1], json({{"Region", "South"}}));
}

// --- credentials at rest ----------------------------------------------------------------------

TEST(KnowledgeSync, StopsBetweenDocumentsOnceItsDeadlinePasses) {
  TestServer server;
  SignedIn ada = server.signed_in("ada@example.com");
  std::vector<integrations::StoredIntegrationRecord> records;
  // Each record gets its own key, "id:0" to "id:2999", so none replaces another within a run.
  for (int i = 0; i < 3000; ++i)
    records.push_back(
        {"ep", "id:" + std::to_string(i), "Orders", json{{"id", i}, {"note", "order " + std::to_string(i)}}});
  const db::Store& store = server.ctx().store;
  // Counts the documents in this user's integration dataset. The limit of 1,000,000 is far above
  // the 3000 records, so the list is not cut short and its size is the true count.
  auto documents = [&] {
    knowledge::Owner owner{ada.account.user_id, ada.account.organisation_id,
                           integrations::knowledge_dataset_of(store, ada.account.user_id)};
    return static_cast<int64_t>(knowledge::list_documents(store, owner, 1'000'000).size());
  };
  struct Case {
    const char* name;
    std::chrono::milliseconds budget;  // from now; negative: passed already
    int64_t most;                      // documents it may have written at most
  };
  const std::vector<Case> cases = {
      {"passed before the first document", std::chrono::milliseconds(-1), 0},
      // Three thousand indexed documents take far longer than 30 ms.
      {"passes part way", std::chrono::milliseconds(30), 2999},
  };
  int64_t before = 0;
  for (const Case& c : cases) {
    // The deadline is a point in time and not a duration, so it is worked out here for each case.
    // With a budget of -1 ms it has already passed when the call begins.
    integrations::KnowledgeOutcome outcome =
        integrations::sync_to_knowledge(store, ada.account.user_id, ada.account.organisation_id, "erp", "ERP", records,
                                        std::chrono::steady_clock::now() + c.budget);
    EXPECT_TRUE(outcome.stopped) << c.name;
    // total is the number of records given and not the number reached, so the caller can see how
    // much is left after a stop.
    EXPECT_EQ(outcome.total, 3000) << c.name;
    EXPECT_LE(outcome.created, c.most) << c.name;
    EXPECT_EQ(outcome.failed, 0) << c.name;
    // Every document it wrote is whole and listed; none beyond those.
    EXPECT_GE(documents(), outcome.created) << c.name;
    // The lower bound above and this upper bound leave room for documents that replace earlier
    // ones with the same key. A half-written document that was listed but not counted would break
    // the upper bound.
    EXPECT_LE(documents(), before + outcome.created) << c.name;
    before = documents();
  }
  // Without the last argument there is no deadline to hit. Some of these 20 records may be stored
  // from the case before, yet created must still be 20: a replaced document counts as created.
  integrations::KnowledgeOutcome all = integrations::sync_to_knowledge(
      store, ada.account.user_id, ada.account.organisation_id, "erp", "ERP",
      std::vector<integrations::StoredIntegrationRecord>(records.begin(), records.begin() + 20));
  EXPECT_FALSE(all.stopped);
  EXPECT_EQ(all.created, 20);
}

TEST(Sealer, SealsAndOpensWithTheDataDirectorysKeyOnly) {
  std::string dir = make_temp_dir("velmora-box");
  // The directory is new, so opening the key file also has to create it.
  auto box = crypto::Sealer::open_key_file(dir + "/secret.key");
  ASSERT_TRUE(box) << box.error();
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/secret.key").c_str(), &st), 0);
  // Only the owner may read or write the key file. Whoever can read it can open the sealed
  // credentials, so wider permissions would undo the sealing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (std::string plain :
       {std::string("s3cret"), std::string(""), std::string("ünïcode \"quoted\""), std::string(5000, 'k')}) {
    std::string sealed = box->seal(plain);
    EXPECT_EQ(sealed.rfind("sealed:v1:", 0), 0u);
    // Searching for an empty string always succeeds at position 0, so for the empty plaintext a
    // control byte is searched for instead.
    EXPECT_EQ(sealed.find(plain.empty() ? "\x01" : plain), std::string::npos);
    auto opened = box->unseal(sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
  }
  EXPECT_NE(box->seal("same"), box->seal("same")) << "a fresh nonce each time";
  std::string sealed = box->seal("s3cret");
  std::string tampered = sealed;
  // Picks 'b' when the character is already 'a', so the sealed text is sure to change. Unsealing
  // must then fail and not give back altered text.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(box->unseal(tampered));
  // Opening a file that exists must load its key and not write a new one, or credentials sealed
  // before a restart could not be opened after it.
  auto again = crypto::Sealer::open_key_file(dir + "/secret.key");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->unseal(sealed), "s3cret") << "the key file survives a restart";
  std::string other_dir = make_temp_dir("velmora-box2");
  auto other = crypto::Sealer::open_key_file(other_dir + "/secret.key");
  // The second directory has a key of its own, so what was sealed under the first does not open
  // there.
  EXPECT_FALSE(other->unseal(sealed));

  // Holds a secret to seal, an empty secret, a plain field and an entry that is not an object. An
  // empty secret stays empty, the clientId stays readable, and "junk" has to come through the
  // round trip unchanged.
  json list = json::parse(R"([{"id":"a","clientSecret":"cs","apiKey":"","password":"pw","clientId":"ci"},"junk"])");
  json stored = integrations::seal_list(*box, list);
  EXPECT_NE(stored[0]["clientSecret"], "cs");
  EXPECT_EQ(stored[0]["apiKey"], "");
  EXPECT_EQ(stored[0]["clientId"], "ci");
  // Lists are read, edited and saved again, so values that are already sealed must be recognised.
  // Sealing them twice would leave a sealed text where the secret should be after opening.
  EXPECT_EQ(integrations::seal_list(*box, stored), stored) << "sealing a sealed list changes nothing";
  EXPECT_EQ(integrations::open_list(*box, stored), list);
  // Sealed under another key: kept as stored, so writing the list back loses nothing.
  EXPECT_EQ(integrations::open_list(*other, stored)[0]["password"], stored[0]["password"]);
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(other_dir);
}

// --- the routes against a fake business system -------------------------------------------------

class IntegrationRoutes : public ::testing::Test {
 protected:
  IntegrationRoutes()
      : server_([](ServerConfig& cfg) {
          cfg.integrations_allow_private = true;
          cfg.integrations_allow_http = true;
          // Below the 80 records that /many returns, so the cap is reached there; the 7 orders
          // stay well under it.
          cfg.integrations_record_cap = 50;
          // The limit for one request, shorter than the 1500 ms that /slow sleeps and longer than
          // the 150 ms of a page from /endless.
          cfg.integrations_timeout_ms = 700;
          // The limit for a whole call over its pages. /endless answers each page in time, so only
          // this limit can stop it.
          cfg.integrations_call_deadline_ms = 4000;
          // With one job at a time, a second call from the same workspace is turned away while the
          // first runs.
          cfg.jobs_per_workspace = 1;
        }) {}

  // Signs in the main user and builds the fake system. A fetch first posts to /oauth/token, then
  // asks the data paths with the token it got. Some paths check that token; /endless, /html, /slow
  // and /peek answer without it.
  void SetUp() override {
    ada_ = server_.signed_in("ada@example.com");
    auto& s = fake_.server();
    s.Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
      // Counted before the credentials are checked, so refused requests count as well.
      ++token_requests_;
      last_token_body_ = req.body;
      // client_id "velmora", secret "s3cret-value", in the Basic header as the standard prefers.
      if (req.get_header_value("Authorization") != "Basic dmVsbW9yYTpzM2NyZXQtdmFsdWU=") {
        res.status = 401;
        res.set_content(R"({"error":"invalid_client"})", "application/json");
        return;
      }
      // The token lives for an hour, far longer than a test, so a second request for one would
      // mean that it was not cached.
      res.set_content(R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})", "application/json");
    });
    // Returns true when the token is right. Otherwise it has already written the 401 answer, so
    // the handler must return at once. The handlers capture it by value, because this local is
    // gone when SetUp returns and they run later.
    auto authorised = [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") == "Bearer tok-1") return true;
      res.status = 401;
      res.set_content(R"({"error":"unauthorized"})", "application/json");
      return false;
    };
    // Orders: 7 records in pages of 3, the next page named in the body.
    s.Get("/orders", [this, authorised](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, res)) return;
      int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
      // Page n holds records (n-1)*3+1 to n*3, stopping at 7. Page 3 therefore starts at 7 and has
      // SO-7 alone.
      json items = json::array();
      for (int i = (page - 1) * 3 + 1; i <= std::min(page * 3, 7); ++i)
        items.push_back({{"id", "SO-" + std::to_string(i)},
                         {"amount", i * 10 + amount_bump_},
                         {"region", i % 2 ? "North" : "South"}});
      json body = {{"data", items}, {"meta", {{"page", page}}}};
      // Page 3 names no next page, and that is what ends the fetch.
      if (page < 3) body["next"] = "/orders?page=" + std::to_string(page + 1);
      res.set_content(body.dump(), "application/json");
    });
    // Customers: pages in Link headers, records under results.
    s.Get("/customers", [authorised](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, res)) return;
      bool second = req.has_param("cursor");
      // These rows carry no id, so their keys have to come from their content. There are two on
      // the first page and one on the second.
      json rows = second ? json::array({{{"name", "Cy"}}}) : json::array({{{"name", "Al"}}, {{"name", "Bo"}}});
      if (!second) res.set_header("Link", "</customers?cursor=b>; rel=\"next\"");
      res.set_content(json{{"results", rows}}.dump(), "application/json");
    });
    s.Get("/many", [authorised](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, res)) return;
      // All 80 rows come in one answer with no next link, so the cap has to act within a page and
      // not only between pages.
      json rows = json::array();
      for (int i = 0; i < 80; ++i) rows.push_back({{"id", i}});
      res.set_content(json{{"data", rows}}.dump(), "application/json");
    });
    // A slow system whose every page links to one more.
    s.Get("/endless", [](const httplib::Request& req, httplib::Response& res) {
      // At 150 ms or more a page, at most about 26 pages fit into the call's limit of 4000 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
      json body = {{"data", json::array({{{"id", page}}})}, {"next", "/endless?page=" + std::to_string(page + 1)}};
      res.set_content(body.dump(), "application/json");
    });
    // A first page whose next link leads to another host.
    s.Get("/away", [this, authorised](const httplib::Request& req, httplib::Response& res) {
      if (!authorised(req, res)) return;
      json body = {{"data", json::array({{{"id", 1}}})},
                   {"next", "http://localhost:" + std::to_string(fake_.port()) + "/peek"}};
      res.set_content(body.dump(), "application/json");
    });
    s.Get("/peek", [this](const httplib::Request& req, httplib::Response& res) {
      peeked_auth_ = req.get_header_value("Authorization");
      res.set_content(R"({"data":[{"id":2}]})", "application/json");
    });
    s.Get("/html",
          [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>login</html>", "text/html"); });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      res.set_content(R"({"data":[]})", "application/json");
    });
  }

  // Builds one endpoint as it is stored in the settings. The response path defaults to "data",
  // where most of the fake answers keep their records; /customers needs "results".
  json endpoint(const std::string& id, const std::string& label, const std::string& path,
                const std::string& response_path = "data") {
    return {{"id", id},
            {"label", label},
            {"dataUrl", fake_.url(path)},
            {"method", "GET"},
            {"headers", json::array()},
            {"dataType", "orders"},
            {"responsePath", response_path}};
  }

  // Builds an integration that uses the client credentials grant. The fake token endpoint accepts
  // only the secret "s3cret-value", so any other argument produces a refused login.
  json integration(const std::string& secret, json endpoints) {
    return {{"id", "erp1"},
            {"name", "Sales ERP"},
            {"type", "custom"},
            {"grantType", "client_credentials"},
            {"tokenUrl", fake_.url("/oauth/token")},
            {"clientId", "velmora"},
            {"clientSecret", secret},
            {"apiKey", ""},
            {"username", ""},
            {"password", ""},
            {"scope", "read:orders"},
            {"endpoints", std::move(endpoints)},
            {"enabled", true}};
  }

  // Saves as ada_, and the list given becomes the whole setting, so a test can call it again to
  // replace its integrations. The ASSERTs are possible because it returns nothing; a failure
  // leaves this helper but does not stop the calling test.
  void save_list(const json& list) {
    json body{{"userId", ada_.account.user_id},
              {"organisationId", org()},
              {"settingKey", "integrations_config"},
              {"settingValue", list}};
    auto res = server_.api().Post("/api/settings", server_.api_headers(ada_.jwt), body.dump(), "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }

  // Posts as ada_ and returns the parsed body after checking the status. ASSERT cannot be used in
  // a function that returns a value, so a missing answer is recorded as a failure and null is
  // returned.
  json post(const std::string& path, const json& body, int expected) {
    auto res = server_.api().Post(path, server_.api_headers(ada_.jwt), body.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << "no answer from " << path;
      return nullptr;
    }
    EXPECT_EQ(res->status, expected) << path << ": " << res->body;
    return parse(res->body);
  }

  // Counts straight from the database and not through a route, so a test sees what was really
  // stored. The connection is held only until this returns.
  int64_t stored_count(const std::string& endpoint_id) {
    auto conn = server_.ctx().db->acquire();
    db::Statement st(conn,
                     "SELECT COUNT(*) FROM documents WHERE collection = 'integration_data' AND "
                     "json_extract(data, '$.endpoint_id') = ? AND json_extract(data, '$.organisation_id') = ?");
    st.bind_all(endpoint_id, org());
    st.step();
    return st.integer(0);
  }

  const std::string& org() const { return ada_.account.organisation_id; }

  // Declared before server_, so it is destroyed after it: the system that the server fetches from
  // is still there while the server shuts down.
  FakeSystem fake_;
  TestServer server_;
  SignedIn ada_;
  // Raised on the fake server's threads and read on the test's thread, so it has to be atomic.
  std::atomic<int> token_requests_{0};
  std::string last_token_body_;
  // Starts with text that no header check expects. An empty value later therefore means that /peek
  // was asked without a token, and not that it was never asked.
  std::string peeked_auth_ = "(not asked)";
  // Added to the amount of each order. Raising it stands for a change in the outside system while
  // the ids stay the same.
  int amount_bump_ = 0;
};

TEST_F(IntegrationRoutes, ACallStopsAtItsDeadlineAndOneWorkspaceRunsOneAtATime) {
  save_list(json::array({integration("s3cret-value", json::array({endpoint("ep_endless", "Endless", "/endless")}))}));
  SignedIn bob = server_.signed_in("bob@example.com");
  json bob_list = json::array({integration("s3cret-value", json::array({endpoint("ep_orders", "Orders", "/orders")}))});
  // Written out in full because save_list() saves for ada_, and this list belongs to bob's own
  // workspace.
  auto saved = server_.api().Post("/api/settings", server_.api_headers(bob.jwt),
                                  json{{"userId", bob.account.user_id},
                                       {"organisationId", bob.account.organisation_id},
                                       {"settingKey", "integrations_config"},
                                       {"settingValue", bob_list}}
                                      .dump(),
                                  "application/json");
  ASSERT_TRUE(saved);

  auto start = std::chrono::steady_clock::now();
  json first;
  // Runs on a second thread because this call lasts until its deadline, and the checks below must
  // happen meanwhile.
  std::thread flood([&] { first = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200); });
  // Waits up to 400 * 5 ms = 2 seconds for the job to be counted. Without this, the next request
  // could take the workspace's only place itself and get 200 where 429 is expected.
  for (int i = 0; i < 400 && server_.ctx().jobs->load_of(org()) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(server_.ctx().jobs->load_of(org()), 1u) << first.dump();
  // The same workspace again while its sync runs: refused at once, not queued behind it.
  json again = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 429);
  EXPECT_EQ(again["code"], "WORKSPACE_BUSY");
  // Another workspace is not held up by it.
  auto other = server_.api().Post("/api/integrations/sync", server_.api_headers(bob.jwt),
                                  json{{"integrationId", "erp1"}}.dump(), "application/json");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 200) << other->body;
  // All 7 orders over 3 pages are stored for bob while the other workspace's job is still paging.
  EXPECT_EQ(parse(other->body)["results"][0]["stored"], 7);
  // first is written by the other thread, so it may be read only after this join.
  flood.join();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(first["results"].size(), 1u);
  EXPECT_EQ(first["results"][0]["ok"], false);
  // The call itself answers 200; the stop is reported on the endpoint it happened in, with the
  // 4000 ms limit as 4 seconds.
  EXPECT_EQ(first["results"][0]["error"], "Endless: The work ran past its time limit of 4 seconds and was stopped.");
  // Each page gives one record, and about 26 pages would fit at best. Asking for more than 5
  // leaves room for a slow machine.
  EXPECT_GT(first["results"][0]["stored"].get<int>(), 5) << "what was read before the deadline is kept";
  EXPECT_LT(took, std::chrono::milliseconds(6000));
  // The place must be given back after a stopped job too, or the workspace would stay busy for
  // good.
  EXPECT_EQ(server_.ctx().jobs->load_of(org()), 0u);
}

TEST_F(IntegrationRoutes, TheBearerTokenStaysOnTheConfiguredHost) {
  save_list(json::array({integration("s3cret-value", json::array({endpoint("ep_away", "Away", "/away")}))}));
  json fetched = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200);
  // One record comes from each host, so the link to the other host was followed and not refused.
  // Without that, the header check below would prove nothing.
  EXPECT_EQ(fetched["results"][0]["stored"], 2) << fetched.dump();
  EXPECT_EQ(peeked_auth_, "") << "the next page on another host is asked for without the token";
}

TEST_F(IntegrationRoutes, TestFetchTwiceAndSyncToKnowledge) {
  save_list(json::array(
      {integration("s3cret-value", json::array({endpoint("ep_orders", "Orders", "/orders"),
                                                endpoint("ep_customers", "Customers", "/customers", "results")}))}));
  json tested = post("/api/integrations/test", {{"integrationId", "erp1"}}, 200);
  ASSERT_EQ(tested["results"].size(), 2u);
  EXPECT_EQ(tested["results"][0]["endpoint"], "Orders");
  // Test reads the first page only: 3 of the 7 orders, and 2 of the 3 customers.
  EXPECT_EQ(tested["results"][0]["rows"], 3);
  EXPECT_EQ(tested["results"][1]["rows"], 2);
  EXPECT_TRUE(tested["results"][0]["elapsedMs"].is_number());
  // The client id and secret travel in the Basic header, so the body holds the grant and scope
  // alone, with the colon written as %3A.
  EXPECT_EQ(last_token_body_, "grant_type=client_credentials&scope=read%3Aorders");
  EXPECT_EQ(stored_count("ep_orders"), 0) << "Test stores nothing";

  json fetched = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200);
  EXPECT_TRUE(fetched["syncedAt"].is_string());
  ASSERT_EQ(fetched["results"].size(), 2u);
  // The whole object is compared, so an added field would fail this check as well.
  EXPECT_EQ(fetched["results"][0], json({{"endpointId", "ep_orders"}, {"ok", true}, {"stored", 7}}));
  EXPECT_EQ(fetched["results"][1], json({{"endpointId", "ep_customers"}, {"ok", true}, {"stored", 3}}));
  EXPECT_EQ(stored_count("ep_orders"), 7);

  amount_bump_ = 1;  // the system changed its records: a second fetch updates, not duplicates
  post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200);
  EXPECT_EQ(stored_count("ep_orders"), 7);
  // Customers have no id, but their content did not change, so the hashes match the stored keys
  // and the count stays at 3.
  EXPECT_EQ(stored_count("ep_customers"), 3);
  // One token served the test call and both fetches.
  EXPECT_EQ(token_requests_.load(), 1) << "the token is cached until it expires";
  // Looks up one order by its record key. The filter is JSON inside a query string, so it has to
  // be encoded.
  auto res = server_.accounts().Get(
      server_.documents_path("integration_data") + "?queries[0]=" +
          httplib::detail::encode_query_param(
              json{{"method", "equal"}, {"attribute", "record_key"}, {"values", {"id:SO-1"}}}.dump()),
      server_.v1_headers(ada_.fallback));
  ASSERT_TRUE(res);
  json docs = parse(res->body)["documents"];
  ASSERT_EQ(docs.size(), 1u) << res->body;
  // raw_data is the record kept as JSON text, so it needs a second parse. SO-1 now has the amount
  // 1 * 10 + 1 = 11, which shows that the second fetch wrote over the first.
  EXPECT_EQ(json::parse(docs[0]["raw_data"].get<std::string>())["amount"], 11);
  EXPECT_EQ(docs[0]["integration_id"], "erp1");
  EXPECT_EQ(docs[0]["label"], "Orders");

  json synced = post("/api/integrations/sync-knowledge", {{"integrationId", "erp1"}, {"organisationId", org()}}, 200);
  // 7 orders and 3 customers make 10 documents, one for each record.
  EXPECT_EQ(synced, json({{"created", 10}, {"failed", 0}, {"total", 10}}));
  synced = post("/api/integrations/sync-knowledge", {{"integrationId", "erp1"}}, 200);
  EXPECT_EQ(synced["total"], 10);
  auto conn = server_.ctx().db->acquire();
  db::Statement st(conn, "SELECT COUNT(*) FROM knowledge_documents WHERE indexing_status = 'completed'");
  st.step();
  // Two syncs of 10 leave 10 rows and not 20. Counting only completed ones also shows that each
  // was indexed.
  EXPECT_EQ(st.integer(0), 10) << "a second sync replaces the documents";
}

TEST_F(IntegrationRoutes, OutsideFailuresArePlainSentencesAndOneEndpointNeverStopsTheOthers) {
  save_list(json::array({integration("wrong", json::array({endpoint("ep_orders", "Orders", "/orders")}))}));
  // Test gives 502 when its only endpoint fails, while the fetch below gives 200 for the same
  // failure and reports it inside the results.
  json refused = post("/api/integrations/test", {{"integrationId", "erp1"}}, 502);
  EXPECT_EQ(refused["error"], "Orders: The token endpoint refused the client credentials (401).");
  json fetch = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200);
  EXPECT_EQ(fetch["results"][0]["ok"], false);
  EXPECT_EQ(fetch["results"][0]["error"], "Orders: The token endpoint refused the client credentials (401).");

  // One good endpoint stands first, and the others each run into a different condition. The
  // results must come back in this order, since the checks below go by index.
  json mixed = json::array({endpoint("ep_orders", "Orders", "/orders"), endpoint("ep_slow", "Slow", "/slow"),
                            endpoint("ep_html", "Portal", "/html"), endpoint("ep_items", "Items", "/orders", "items"),
                            endpoint("ep_many", "Many", "/many"), endpoint("ep_nourl", "", "")});
  // endpoint() would turn an empty path into the fake system's root address, so the URL is cleared
  // here by hand.
  mixed[5]["dataUrl"] = "";
  save_list(json::array({integration("s3cret-value", mixed)}));
  json results = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200)["results"];
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[0]["stored"], 7);
  EXPECT_EQ(results[1]["error"], "Slow: 127.0.0.1 did not answer within 1 second.");
  EXPECT_EQ(results[2]["error"], "Portal: The endpoint answered with something that is not JSON (text/html).");
  // This endpoint asks /orders for a path it does not have. The names listed are those of the
  // first page, which is why next is among them.
  EXPECT_EQ(results[3]["error"], "Items: No records at responsePath \"items\"; the response has: data, meta, next.");
  EXPECT_EQ(results[4]["error"], "Many: The endpoint has more than 50 records; the first 50 were stored.");
  // Reaching the cap is reported as an error, yet the first 50 of the 80 records are kept.
  EXPECT_EQ(results[4]["stored"], 50);
  // With no label to start the sentence, the word "endpoint" is used instead.
  EXPECT_EQ(results[5]["error"], "endpoint: The endpoint has no data URL yet; add it in the integration's editor.");
  // The results can be shown to people, so not even the first part of the secret may appear in any
  // of them.
  for (const auto& r : results) EXPECT_EQ(r.dump().find("s3cret"), std::string::npos);

  // An id that matches no integration gives 404, and a request that names none gives 400.
  post("/api/integrations/test", {{"integrationId", "nope"}}, 404);
  post("/api/integrations/test", json::object(), 400);
}

TEST_F(IntegrationRoutes, AddressesAreReadAsTheEditorAllowsThemToBeWritten) {
  json endpoints = json::array({endpoint("ep_orders", "Orders", "/orders"), endpoint("ep_path", "Path", "/orders"),
                                endpoint("ep_wait", "Waiting", "/orders")});
  endpoints[1]["dataUrl"] = "/orders";  // a path on the token URL's host
  endpoints[2]["dataUrl"] = "";         // labelled, its address still to come
  save_list(json::array({integration("s3cret-value", endpoints)}));
  json results = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200)["results"];
  ASSERT_EQ(results.size(), 3u);
  // The path is joined to the host of the token URL, which is the fake system here, so the same 7
  // orders come back.
  EXPECT_EQ(results[1], json({{"endpointId", "ep_path"}, {"ok", true}, {"stored", 7}}));
  EXPECT_EQ(results[2]["error"], "Waiting: The endpoint has no data URL yet; add it in the integration's editor.");

  // Without a token URL there is no host to join the path to, so the fetch must explain this and
  // not guess one.
  json no_token = integration("", json::array({endpoint("ep_path", "Path", "/orders")}));
  no_token["tokenUrl"] = "";
  no_token["endpoints"][0]["dataUrl"] = "/orders";
  save_list(json::array({no_token}));
  json alone = post("/api/integrations/sync", {{"integrationId", "erp1"}}, 200)["results"];
  EXPECT_EQ(alone[0]["error"],
            "Path: The data URL \"/orders\" is a path without a host; write the whole address (https://host/path), or "
            "give the integration a token URL on the system's host.");
}

TEST(IntegrationAddresses, WhatTheEditorSavesIsReadAsAWholeAddress) {
  const std::string sheet = "1BxiMVs0XRA5nFMdKvBdBZjgmUUqptlbs74OgvE2upms";
  // A bare sheet id, or a link copied from the browser, has to become this address, which asks for
  // the columns A to ZZ.
  const std::string values = "https://sheets.googleapis.com/v4/spreadsheets/" + sheet + "/values/A:ZZ";
  // typed is what stands in the editor, type is the integration's type, and base is its token URL.
  // Text without a scheme gets https, also when it has a port, so "localhost" in "localhost:8080"
  // is not taken for a scheme.
  struct Case {
    std::string typed, type, base, expected;
  } cases[] = {
      {"", "custom", "", ""},
      {"  https://erp.example.com/orders ", "custom", "", "https://erp.example.com/orders"},
      {"http://erp.example.com/orders", "custom", "", "http://erp.example.com/orders"},
      {"erp.example.com/orders", "custom", "", "https://erp.example.com/orders"},
      {"auth.example.com/oauth/token", "sage", "", "https://auth.example.com/oauth/token"},
      {"localhost:8080/orders", "custom", "", "https://localhost:8080/orders"},
      {"//erp.example.com/orders", "custom", "", "https://erp.example.com/orders"},
      {"/v1/orders?top=5", "sap", "https://erp.example.com:8443/oauth/token",
       "https://erp.example.com:8443/v1/orders?top=5"},
      {"/v1/orders", "sap", "http://erp.example.com", "http://erp.example.com/v1/orders"},
      {"/v1/orders", "sap", "", "/v1/orders"},
      {"/v1/orders", "sap", "/oauth/token", "/v1/orders"},
      {sheet, "google_sheets", "", values},
      {"https://docs.google.com/spreadsheets/d/" + sheet + "/edit#gid=0", "google_sheets", "", values},
      {"docs.google.com/spreadsheets/d/" + sheet, "google_sheets", "", values},
      {"https://sheets.googleapis.com/v4/spreadsheets/" + sheet + "/values/Q1!A:D", "google_sheets", "",
       "https://sheets.googleapis.com/v4/spreadsheets/" + sheet + "/values/Q1!A:D"},
      {"evil.example/docs.google.com/spreadsheets/d/" + sheet, "google_sheets", "",
       "https://evil.example/docs.google.com/spreadsheets/d/" + sheet},
      {sheet, "custom", "", "https://" + sheet},
  };
  // A path takes scheme, host and port from base but not its path, and stays as typed when base
  // has no host. Sheet links are recognised by their host: the one on evil.example only has the
  // Google name in its path and is left alone. A bare id counts as a sheet only for the type
  // google_sheets.
  for (const Case& c : cases)
    EXPECT_EQ(integrations::readable_address(c.typed, c.type, c.base), c.expected) << c.typed << " (" << c.type << ")";
}

TEST_F(IntegrationRoutes, CredentialsAreSealedAtRestAndOpenedOnlyForTheWorkspace) {
  json entry = integration("s3cret-value", json::array({endpoint("ep_orders", "Orders", "/orders")}));
  entry["apiKey"] = "key-123456";
  save_list(json::array({entry}));
  {
    // Reads the stored text directly, since the settings route would open the secrets first. The
    // inner block gives the connection back before the requests that follow.
    auto conn = server_.ctx().db->acquire();
    db::Statement st(conn, "SELECT setting_value FROM settings WHERE setting_key = 'integrations_config'");
    ASSERT_TRUE(st.step());
    std::string raw = st.text(0);
    EXPECT_EQ(raw.find("s3cret-value"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("key-123456"), std::string::npos) << raw;
    // Finding no plain secret would also be true if the fields had been dropped. The prefix shows
    // that they were sealed and kept.
    EXPECT_NE(raw.find("sealed:v1:"), std::string::npos);
  }
  struct stat st {};
  ASSERT_EQ(::stat((server_.ctx().config.data_dir + "/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto read_as = [&](const SignedIn& who, const std::string& query) {
    return server_.api().Get("/api/settings?" + query + "&settingKey=integrations_config",
                             server_.api_headers(who.jwt));
  };
  auto mine = read_as(ada_, "userId=" + ada_.account.user_id + "&organisationId=" + org());
  ASSERT_TRUE(mine);
  json value = parse(mine->body)["documents"][0]["setting_value"];
  // Someone allowed to read the list gets the opened value, so the editor can show it and save it
  // back.
  EXPECT_EQ(value[0]["clientSecret"], "s3cret-value");
  EXPECT_EQ(value[0]["apiKey"], "key-123456");

  // The list stored as JSON text (as some clients write it) is sealed and given back as text.
  json text_body{{"userId", ada_.account.user_id},
                 {"settingKey", "integrations_config"},
                 {"settingValue", json::array({entry}).dump()}};
  auto saved = server_.api().Post("/api/settings", server_.api_headers(ada_.jwt), text_body.dump(), "application/json");
  ASSERT_TRUE(saved);
  json shown = parse(saved->body)["document"]["setting_value"];
  // The type has to survive the round trip: a client that saved text expects to parse text, and
  // the secrets inside it are still opened for it.
  ASSERT_TRUE(shown.is_string());
  EXPECT_EQ(json::parse(shown.get<std::string>())[0]["clientSecret"], "s3cret-value");

  SignedIn eve = server_.signed_in("eve@example.com");
  auto theirs = read_as(eve, "userId=" + ada_.account.user_id + "&organisationId=" + org());
  ASSERT_TRUE(theirs);
  // Naming another user and workspace in the query gives no access; the signed-in user decides.
  EXPECT_EQ(theirs->status, 403);
  auto eve_test =
      server_.api().Post("/api/integrations/sync", server_.api_headers(eve.jwt),
                         json{{"integrationId", "erp1"}, {"organisationId", org()}}.dump(), "application/json");
  ASSERT_TRUE(eve_test);
  // Fetching in another workspace is refused in the same way, so its stored credentials cannot be
  // put to use from outside.
  EXPECT_EQ(eve_test->status, 403);
}

TEST_F(IntegrationRoutes, WorkspaceCredentialsOpenOnlyForOwnersAndAdmins) {
  json entry = integration("s3cret-value", json::array({endpoint("ep_orders", "Orders", "/orders")}));
  entry["apiKey"] = "key-123456";
  // An empty userId addresses the list shared by the whole workspace and not one person's own.
  json workspace_scope{{"userId", ""}, {"organisationId", org()}, {"settingKey", "integrations_config"}};
  auto write_as = [&](const SignedIn& who, json list) {
    json body = workspace_scope;
    body["settingValue"] = std::move(list);
    return server_.api().Post("/api/settings", server_.api_headers(who.jwt), body.dump(), "application/json");
  };
  auto read_as = [&](const SignedIn& who) {
    auto res = server_.api().Get("/api/settings?organisationId=" + org() + "&settingKey=integrations_config",
                                 server_.api_headers(who.jwt));
    EXPECT_TRUE(res);
    return parse(res->body)["documents"][0]["setting_value"][0];
  };
  auto owner_write = write_as(ada_, json::array({entry}));
  ASSERT_TRUE(owner_write);
  ASSERT_EQ(owner_write->status, 200) << owner_write->body;

  SignedIn mia = server_.signed_in("mia@example.com", false);
  SignedIn al = server_.signed_in("al@example.com", false);
  server_.add_member(mia.account, org(), "member");
  server_.add_member(al.account, org(), "admin");
  // The dots are the mask a plain member sees in place of a secret. Reading is allowed to all
  // three; writing only to the owner and the admin.
  struct Case {
    const SignedIn* who;
    const char* secret;
    const char* key;
    int write_status;
  } cases[] = {
      {&ada_, "s3cret-value", "key-123456", 200},
      {&al, "s3cret-value", "key-123456", 200},
      {&mia, "••••••••", "••••••••", 403},
  };
  for (const auto& c : cases) {
    json seen = read_as(*c.who);
    EXPECT_EQ(seen["clientSecret"], c.secret) << c.who->account.email;
    EXPECT_EQ(seen["apiKey"], c.key) << c.who->account.email;
    EXPECT_EQ(seen["clientId"], "velmora") << "only the secrets are masked";
    // Starts from the full entry and not from what was read, so the member's masked values are not
    // what gets the write refused.
    json changed = entry;
    changed["name"] = "Renamed by " + c.who->account.email;
    auto written = write_as(*c.who, json::array({changed}));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->status, c.write_status) << c.who->account.email << ": " << written->body;
  }
  // An empty list would wipe the integrations, so this write has to be refused like a change of
  // one.
  auto refused = write_as(mia, json::array());
  ASSERT_TRUE(refused);
  EXPECT_NE(parse(refused->body)["message"].get<std::string>().find("permission"), std::string::npos);
  // The loop writes as ada, then al, then mia. Al's name still being there shows that his write
  // counted and that neither of mia's did.
  EXPECT_EQ(read_as(ada_)["name"], "Renamed by al@example.com") << "the member's write changed nothing";
}

TEST_F(IntegrationRoutes, AuditEntriesNewestFirstForTheWorkspaceWithoutSecrets) {
  // Saving the integration first makes its secret known to the server, which is what lets the
  // audit log find and hide it later.
  save_list(json::array({integration("s3cret-value", json::array({endpoint("ep_orders", "Orders", "/orders")}))}));
  for (const char* action : {"integration.config_save", "integration.disable", "integration.config_delete"})
    post("/api/agent/audit",
         {{"action", action}, {"resource", "Sales ERP"}, {"summary", "done"}, {"status", "completed"}}, 201);
  // Sends neither summary nor status; the entry must still be accepted, and its status is expected
  // to be "completed".
  post("/api/agent/audit", {{"action", "integration.enable"}, {"resource", "named s3cret-value by mistake"}}, 201);
  post("/api/agent/audit", {{"resource", "no action"}}, 400);
  auto res = server_.api().Get("/api/agent/audit?limit=25", server_.api_headers(ada_.jwt));
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  json data = parse(res->body)["data"];
  // Three entries from the loop and one with the secret. The one without an action was refused and
  // left nothing behind.
  ASSERT_EQ(data.size(), 4u);
  EXPECT_EQ(data[0]["action"], "integration.enable");
  // The secret is cut out of the middle of the text and the words around it stay, so the entry can
  // still be read.
  EXPECT_EQ(data[0]["resource"], "named ••• by mistake");
  EXPECT_EQ(data[0]["status"], "completed");
  EXPECT_EQ(data[1]["action"], "integration.config_delete");
  // The first entry written comes last. These entries are made in quick succession, so the order
  // must hold even when their times are close together.
  EXPECT_EQ(data[3]["action"], "integration.config_save");
  for (const char* field : {"id", "summary", "occurred_at", "createdAt"}) EXPECT_TRUE(data[3].contains(field)) << field;

  SignedIn eve = server_.signed_in("eve@example.com");
  auto other = server_.api().Get("/api/agent/audit", server_.api_headers(eve.jwt));
  ASSERT_TRUE(other);
  // Eve is in her own workspace and sees an empty list, not an error and not the entries above.
  EXPECT_EQ(parse(other->body)["data"].size(), 0u);
}

}  // namespace
}  // namespace velmora::testing
