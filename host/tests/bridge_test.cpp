// The bridge's gate: permissions before services, malformed arguments, exactly one answer.
#include <gtest/gtest.h>

#include "app_service.h"
#include "bridge.h"
#include "permissions.h"

namespace velmora {
namespace {

// Records what reached it and answers with the arguments it got.
class EchoService final : public Service {
 public:
  void call(const Invocation& inv, const Responder& respond) override {
    calls.push_back(inv.operation);
    if (inv.operation == "notify") require_string(inv.args, "title");
    if (inv.operation == "drop") return;  // never answers
    respond.resolve(inv.args);
  }
  std::vector<std::string> calls;
};

struct Answers {
  std::vector<Reply> replies;
  Responder responder(const std::string& cmd) {
    return Responder(cmd, [this](Reply r) { replies.push_back(std::move(r)); });
  }
};

std::string error_of(const Reply& r) { return Json::parse(r.body).at("error").get<std::string>(); }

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

TEST(Bridge, GrantedButUnregisteredIsNotSupported) {
  Bridge bridge;
  Answers a;
  bridge.dispatch("plugin:tray|new", "application/json", "{}", a.responder("plugin:tray|new"));
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_EQ(error_of(a.replies[0]), "plugin:tray|new is not supported by this shell");
}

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

TEST(Responder, ADroppedRequestIsAnsweredWithAnError) {
  Answers a;
  {
    EchoService dropper;
    Invocation inv{"drop", Json::object(), "", false};
    dropper.call(inv, a.responder("plugin:app|drop"));
  }
  ASSERT_EQ(a.replies.size(), 1u);
  EXPECT_EQ(a.replies[0].status, 500);
  EXPECT_EQ(error_of(a.replies[0]), "command plugin:app|drop ended without an answer");
}

TEST(Reply, BytesAndErrorsHaveTheirContentTypes) {
  EXPECT_EQ(Reply::bytes("ab").content_type, "application/octet-stream");
  EXPECT_EQ(Reply::json(nullptr).body, "null");
  Reply e = Reply::error("boom");
  EXPECT_EQ(e.status, 400);
  EXPECT_EQ(error_of(e), "boom");
}

TEST(AppService, AnswersTheApplicationMetadata) {
  Bridge bridge;
  AppService app(Identity{}, "webkitgtk 2.50.6");
  bridge.add_service("app", &app);
  Answers a;
  for (const char* cmd : {"plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|shell_version"}) {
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
