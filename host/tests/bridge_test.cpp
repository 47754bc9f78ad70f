// The bridge's gate: permissions before services, malformed arguments, exactly one answer.
#include <gtest/gtest.h>

#include "app_service.h"
#include "bridge.h"
#include "permissions.h"
#include "store_service.h"

namespace velmora {
namespace {

// Records what reached it and answers with the arguments it got.
class EchoService final : public Service {
 public:
  // The operation is recorded before the arguments are looked at, so a call with a bad title still
  // counts as having arrived. require_string gets no responder: it can report a bad title only by
  // leaving call(), and the error reply is then made by the bridge.
  void call(const Invocation& inv, const Responder& respond) override {
    calls.push_back(inv.operation);
    if (inv.operation == "notify") require_string(inv.args, "title");
    if (inv.operation == "drop") return;  // never answers
    respond.resolve(inv.args);
  }
  std::vector<std::string> calls;
};

// Collects replies in the order they arrive. The callbacks hold a pointer to this object, so it
// must stay in place and outlive every responder made from it, including one that is dropped
// unanswered, because that one still replies when it is destroyed.
struct Answers {
  std::vector<Reply> replies;
  Responder responder(const std::string& cmd) {
    return Responder(cmd, [this](Reply r) { replies.push_back(std::move(r)); });
  }
};

// Throws if the body isn't JSON or has no string under "error", so a success reply mistaken for a
// refusal fails the test.
std::string error_of(const Reply& r) { return Json::parse(r.body).at("error").get<std::string>(); }

// Permission is decided per command, not per plugin: opener|open is granted while opener|open_path
// is not. kNotAllowed marks commands the table knows but withholds; kUnknown covers names it
// doesn't list, malformed ones such as "plugin:http|" and a prefix in the wrong case.
TEST(Permissions, TableForWindowMain) {
  struct Case {
    const char* command;
    Permission expected;
  } cases[] = {
      {"plugin:http|fetch", Permission::kGranted},
      {"plugin:http|fetch_send", Permission::kGranted},
      {"plugin:http|fetch_read_body", Permission::kGranted},
      {"plugin:http|fetch_cancel", Permission::kGranted},
      {"plugin:http|fetch_cancel_body", Permission::kGranted},
      {"plugin:notification|notify", Permission::kGranted},
      {"plugin:notification|is_permission_granted", Permission::kGranted},
      {"plugin:notification|request_permission", Permission::kGranted},
      {"plugin:notification|check_permissions", Permission::kGranted},
      {"plugin:opener|open", Permission::kGranted},
      {"plugin:store|load", Permission::kGranted},
      {"plugin:store|entries", Permission::kGranted},
      {"plugin:app|version", Permission::kGranted},
      {"plugin:event|listen", Permission::kGranted},
      {"plugin:window|title", Permission::kGranted},
      {"plugin:log|log", Permission::kNotAllowed},
      {"plugin:fs|read_file", Permission::kNotAllowed},
      {"plugin:fs|write_text_file", Permission::kNotAllowed},
      {"plugin:shell|execute", Permission::kNotAllowed},
      {"plugin:shell|spawn", Permission::kNotAllowed},
      {"plugin:process|exit", Permission::kNotAllowed},
      {"plugin:opener|open_path", Permission::kNotAllowed},
      {"plugin:opener|reveal_item_in_dir", Permission::kNotAllowed},
      {"plugin:http|fetch_everything", Permission::kUnknown},
      {"plugin:dialog|open", Permission::kUnknown},
      {"plugin:http", Permission::kUnknown},
      {"plugin:|fetch", Permission::kUnknown},
      {"plugin:http|", Permission::kUnknown},
      {"fetch", Permission::kUnknown},
      {"", Permission::kUnknown},
      {"PLUGIN:http|fetch", Permission::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(check_permission(c.command), c.expected) << c.command;
  EXPECT_EQ(refusal_text("plugin:fs|read_file", Permission::kNotAllowed),
            "command plugin:fs|read_file not allowed for window main");
  EXPECT_EQ(refusal_text("plugin:x|y", Permission::kUnknown), "unknown command plugin:x|y");
}

// A service is registered for each plugin named below, so an empty echo.calls shows that the
// permission check stopped the calls and not a missing service. http and opener also have granted
// commands, which shows that a registered plugin doesn't open up its other commands.
TEST(Bridge, RefusedCommandsNeverReachAService) {
  Bridge bridge;
  EchoService echo;
  for (const char* plugin : {"log", "fs", "shell", "process", "http", "opener"}) bridge.add_service(plugin, &echo);
  Answers answers;
  for (const char* cmd : {"plugin:log|log", "plugin:fs|read_file", "plugin:shell|execute", "plugin:process|exit",
                          "plugin:opener|open_path", "plugin:http|nope"}) {
    bridge.dispatch(cmd, "application/json", "{}", answers.responder(cmd));
  }
  EXPECT_TRUE(echo.calls.empty());
  ASSERT_EQ(answers.replies.size(), 6u);
  EXPECT_EQ(answers.replies[0].status, 403);
  EXPECT_EQ(error_of(answers.replies[0]), "command plugin:log|log not allowed for window main");
  EXPECT_EQ(error_of(answers.replies[1]), "command plugin:fs|read_file not allowed for window main");
  EXPECT_EQ(error_of(answers.replies[5]), "unknown command plugin:http|nope");
}

// The first two bodies fail in the bridge's parsing: one isn't JSON, the other is valid JSON but
// not an object. The third parses and fails only in the service's own check of `title`. All three
// errors have the same prefix, and the fourth call shows that the bridge still works after them.
TEST(Bridge, MalformedArgumentsAreErrors) {
  Bridge bridge;
  EchoService echo;
  bridge.add_service("notification", &echo);
  Answers a;
  const std::string cmd = "plugin:notification|notify";
  bridge.dispatch(cmd, "application/json", "{not json", a.responder(cmd));
  bridge.dispatch(cmd, "application/json", "[1,2]", a.responder(cmd));
  bridge.dispatch(cmd, "application/json", R"({"title": 5})", a.responder(cmd));
  bridge.dispatch(cmd, "application/json", R"({"title": "hi"})", a.responder(cmd));
  ASSERT_EQ(a.replies.size(), 4u);
  EXPECT_EQ(error_of(a.replies[0]), "invalid arguments for plugin:notification|notify: the body is not JSON");
  EXPECT_EQ(error_of(a.replies[1]), "invalid arguments for plugin:notification|notify: arguments must be an object");
  EXPECT_EQ(error_of(a.replies[2]), "invalid arguments for plugin:notification|notify: `title` must be a string");
  EXPECT_EQ(a.replies[3].status, 200);
  EXPECT_EQ(Json::parse(a.replies[3].body), Json({{"title", "hi"}}));
}

// A command without arguments may send no body or a JSON null. Both reach the service as {}, so a
// service can look up fields without first asking whether there is an object.
TEST(Bridge, EmptyAndNullBodiesAreEmptyObjects) {
  Bridge bridge;
  EchoService echo;
  bridge.add_service("app", &echo);
  Answers a;
  bridge.dispatch("plugin:app|name", "application/json", "", a.responder("plugin:app|name"));
  bridge.dispatch("plugin:app|name", "application/json", "null", a.responder("plugin:app|name"));
  ASSERT_EQ(a.replies.size(), 2u);
  EXPECT_EQ(a.replies[0].body, "{}");
  EXPECT_EQ(a.replies[1].body, "{}");
}

// Wraps inner in depth arrays: nested(3) gives [[[1]]].
std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A frame as the bridge core writes it: 4-byte big-endian lengths before the JSON and each part.
std::string framed(const std::string& json, const std::vector<std::string>& parts) {
  // framed("{}", {"abc"}) gives 00 00 00 02, the two bytes of {}, 00 00 00 03, then abc: 13 bytes
  // in all. The list built below holds pointers into json and parts, which outlive the loop.
  std::string out;
  for (const std::string* piece : [&] {
         std::vector<const std::string*> all{&json};
         for (const std::string& p : parts) all.push_back(&p);
         return all;
       }()) {
    std::uint32_t n = static_cast<std::uint32_t>(piece->size());
    // Shifts of 24, 16, 8 and 0 write the highest byte first, so a length of 258 becomes 00 00 01
    // 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
    out += *piece;
  }
  return out;
}

// The depth limit counts the outer object as a level. It applies to a call as a whole, so a value
// that is too deep must leave no trace in the store. A real StoreService is used because only
// stored keys can show that.
TEST(Bridge, ArgumentsNestAtMost512Deep) {
  Bridge bridge;
  StoreService store;
  EchoService echo;
  bridge.add_service("store", &store);
  bridge.add_service("app", &echo);
  Answers a;
  const std::string set = "plugin:store|set";
  bridge.dispatch("plugin:store|load", "application/json", R"({"path":"s.json"})", a.responder("plugin:store|load"));
  // The handle that load returned. The bodies below write "rid":1 literally, so they would miss
  // the store if this were another number.
  ASSERT_EQ(a.replies.at(0).body, "1");
  // 100,000 levels (about 200 KB): refused whole, before anything copies or prints the value.
  bridge.dispatch(set, "application/json", R"({"rid":1,"key":"deep","value":)" + nested(100000) + "}",
                  a.responder(set));
  // The object around the value is one level: 511 arrays inside it reach the limit exactly.
  bridge.dispatch(set, "application/json", R"({"rid":1,"key":"edge","value":)" + nested(511) + "}", a.responder(set));
  // One object and 512 arrays make 513 levels, one more than allowed.
  bridge.dispatch(set, "application/json", R"({"rid":1,"key":"over","value":)" + nested(512) + "}", a.responder(set));
  // Brackets inside strings are text, escaped quotes included.
  bridge.dispatch(set, "application/json", R"({"rid":1,"key":"text","value":"\")" + std::string(5000, '[') + "\"}",
                  a.responder(set));
  // The outermost value is an array, which would be an error of its own, yet the reply below names
  // the depth: the nesting is checked before the shape.
  bridge.dispatch("plugin:app|name", "application/json", nested(600, "{}"), a.responder("plugin:app|name"));
  ASSERT_EQ(a.replies.size(), 6u);
  const std::string too_deep = "the arguments nest deeper than 512 levels";
  EXPECT_EQ(a.replies[1].status, 400);
  EXPECT_EQ(error_of(a.replies[1]), "invalid arguments for plugin:store|set: " + too_deep);
  EXPECT_EQ(a.replies[2].status, 200) << a.replies[2].body;
  EXPECT_EQ(error_of(a.replies[3]), "invalid arguments for plugin:store|set: " + too_deep);
  EXPECT_EQ(a.replies[4].status, 200) << a.replies[4].body;
  EXPECT_EQ(error_of(a.replies[5]), "invalid arguments for plugin:app|name: " + too_deep);
  // The echo service received nothing, so the last call was stopped in the bridge.
  EXPECT_EQ(echo.calls, std::vector<std::string>{});

  // Nothing of the refused values was stored; the accepted ones were, whole.
  bridge.dispatch("plugin:store|keys", "application/json", R"({"rid":1})", a.responder("plugin:store|keys"));
  // Only the value at exactly 512 levels and the string full of brackets were kept; "deep" and
  // "over" are absent.
  EXPECT_EQ(Json::parse(a.replies.back().body), Json::parse(R"(["edge","text"])"));
}

// An object {"$bytes":N} stands for part N of the frame, counted from 0, and a part may be used
// more than once. In the first call parts 0 and 1 exist, but "x" is not an index, so the whole
// call is refused and the service sees none of it.
TEST(Bridge, FramedArgumentsCarryBytesAsBytes) {
  Bridge bridge;
  EchoService echo;
  bridge.add_service("app", &echo);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Answers a;
  const std::string cmd = "plugin:app|name";
  bridge.dispatch(
      cmd, std::string(kPartsType),
      framed(R"({"record":{"data":{"$bytes":0}},"more":[{"$bytes":1},{"$bytes":0}],"n":{"$bytes":"x"}})", {all, ""}),
      a.responder(cmd));
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_EQ(a.replies[0].status, 400);
  EXPECT_EQ(error_of(a.replies[0]), "invalid arguments for plugin:app|name: binary part \"x\" is missing");

  // The echo service answers with what it got: the binaries, printed by the JSON library.
  bridge.dispatch(cmd, std::string(kPartsType),
                  framed(R"({"record":{"data":{"$bytes":0}},"more":[{"$bytes":1}]})", {"hi", ""}), a.responder(cmd));
  Json got = Json::parse(a.replies[1].body);
  // The JSON library prints a binary value as an object whose "bytes" member lists the numbers;
  // "hi" is 104 and 105.
  EXPECT_EQ(got["record"]["data"]["bytes"], Json::parse("[104,105]"));
  // Part 1 exists with length zero, so it arrives as an empty binary and doesn't count as missing.
  EXPECT_EQ(got["more"][0]["bytes"], Json::array());

  // Bodies with NUL bytes are built with an explicit length, since a plain literal would end at
  // the first NUL. Three bytes are too few for a length field; a length of 9 followed by two bytes
  // runs past the end; cutting the 13-byte frame to 10 leaves the part's length but none of its
  // bytes. Index 1 with a single part and index -1 are both out of range. The last two rows show
  // that JSON inside a frame obeys the same rules as a plain body.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", "the framed body is truncated"},
      {std::string("\0\0\0", 3), "the framed body is truncated"},
      {std::string("\0\0\0\x09{}", 6), "the framed body is truncated"},
      {framed("{}", {"abc"}).substr(0, 10), "the framed body is truncated"},
      {framed(R"({"d":{"$bytes":1}})", {"only one"}), "binary part 1 is missing"},
      {framed(R"({"d":{"$bytes":-1}})", {"x"}), "binary part -1 is missing"},
      {framed("{not json", {}), "the body is not JSON"},
      {framed(R"({"v":)" + nested(600) + "}", {}), "the arguments nest deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    // A new collector for each row, so the count of one covers this call alone.
    Answers b;
    bridge.dispatch(cmd, std::string(kPartsType), c.body, b.responder(cmd));
    ASSERT_EQ(b.replies.size(), 1u);
    EXPECT_EQ(b.replies[0].status, 400);
    EXPECT_EQ(error_of(b.replies[0]), "invalid arguments for plugin:app|name: " + c.error) << c.error;
  }
}

// Calls parse_arguments directly, because the echo service can only show bytes after the JSON
// library has printed them.
TEST(Bridge, AFullFrameHandsEveryByteToTheService) {
  Result<Json> args = parse_arguments(
      kPartsType, framed(R"({"clientConfig":{"data":{"$bytes":0}}})", {std::string("\0\x01\xff\r\n", 5)}));
  ASSERT_TRUE(args.ok()) << args.error();
  // Refers into args, which therefore has to stay alive until the checks are done.
  const Json& data = args.value()["clientConfig"]["data"];
  ASSERT_TRUE(data.is_binary());
  // NUL, 0xff and CR LF would suffer if the part were treated as a C string, as UTF-8 or as text
  // with line endings. The explicit length of 5 keeps the leading NUL in both literals.
  EXPECT_EQ(std::string(data.get_binary().begin(), data.get_binary().end()), std::string("\0\x01\xff\r\n", 5));
}

// The command passes the permission check, otherwise the reply would be one of the two refusal
// texts. It fails only because no service was added for tray, and it still gets its one answer.
TEST(Bridge, GrantedButUnregisteredIsNotSupported) {
  Bridge bridge;
  Answers a;
  bridge.dispatch("plugin:tray|new", "application/json", "{}", a.responder("plugin:tray|new"));
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_EQ(error_of(a.replies[0]), "plugin:tray|new is not supported by this shell");
}

// Copies of a responder share one answer: after r resolves, copy counts as answered and its reject
// is ignored. The replies are counted after the inner block, when both copies are gone, so a
// second reply sent on destruction would show up too.
TEST(Responder, AnswersExactlyOnce) {
  Answers a;
  {
    Responder r = a.responder("plugin:app|name");
    Responder copy = r;
    r.resolve("first");
    copy.reject("second");
    EXPECT_TRUE(copy.answered());
  }
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_EQ(a.replies[0].body, "\"first\"");
}

// Calls the service without a bridge, so no permission applies and the command name serves only as
// a label in the error text.
TEST(Responder, ADroppedRequestIsAnsweredWithAnError) {
  Answers a;
  {
    EchoService dropper;
    Invocation inv{"drop", Json::object(), "", false};
    // The responder is a temporary that dies at the end of this statement. Since "drop" returns
    // without answering and keeps no copy, its destruction sends the 500 reply.
    dropper.call(inv, a.responder("plugin:app|drop"));
  }
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_EQ(a.replies[0].status, 500);
  EXPECT_EQ(error_of(a.replies[0]), "command plugin:app|drop ended without an answer");
}

TEST(Reply, BytesAndErrorsHaveTheirContentTypes) {
  EXPECT_EQ(Reply::bytes("ab").content_type, "application/octet-stream");
  EXPECT_EQ(Reply::json(nullptr).body, "null");
  // An error made without a status gets 400, the code for a bad call; the 403 and 500 seen above
  // have to be set on purpose.
  Reply e = Reply::error("boom");
  EXPECT_EQ(e.status, 400);
  EXPECT_EQ(error_of(e), "boom");
}

// A default Identity already holds the name, version and identifier expected below. The engine
// text given to the constructor comes back unchanged as shell_version. The bodies are JSON, hence
// the quotes inside the expected strings.
TEST(AppService, AnswersTheApplicationMetadata) {
  Bridge bridge;
  AppService app(Identity{}, "webkitgtk 2.50.6");
  bridge.add_service("app", &app);
  Answers a;
  for (const char* cmd :
       {"plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|shell_version"}) {
    bridge.dispatch(cmd, "application/json", "{}", a.responder(cmd));
  }
  ASSERT_EQ(a.replies.size(), 4u);
  EXPECT_EQ(a.replies[0].body, "\"Velmora Agent\"");
  EXPECT_EQ(a.replies[1].body, "\"0.1.0\"");
  EXPECT_EQ(a.replies[2].body, "\"org.tessarine.agent\"");
  EXPECT_EQ(a.replies[3].body, "\"webkitgtk 2.50.6\"");
}

}  // namespace
}  // namespace velmora
