/*
 * Runs StoreService through its command entry point, as a caller would: an operation name, JSON
 * arguments, then a check of the parsed answer or its status. Each test builds its own service,
 * and its steps depend on their order, because load hands out the rid that the later operations
 * name.
 */
#include <gtest/gtest.h>

#include "store_service.h"

namespace velmora {
namespace {

// The reply is read as soon as call returns, so this suits only operations that answer before
// returning.
Json run(StoreService& store, const std::string& op, const Json& args, int* status = nullptr) {
  Reply out;
  Invocation inv{op, args, "", false};
  try {
    store.call(inv, Responder("plugin:store|" + op, [&](Reply r) { out = std::move(r); }));
  } catch (const ArgumentError& e) {
    // A thrown argument error becomes a reply, so tests read its status like any other.
    out = Reply::error(e.what());
  }
  if (status) *status = out.status;
  return Json::parse(out.body);
}

TEST(StoreService, StoresExistOnlyOnceLoaded) {
  StoreService store;
  EXPECT_EQ(run(store, "get_store", {{"path", "settings.json"}}), nullptr);
  int status = 0;
  run(store, "get", {{"rid", 1}, {"key", "a"}}, &status);
  EXPECT_EQ(status, 400);

  Json rid = run(store, "load", {{"path", "settings.json"}});
  EXPECT_EQ(run(store, "load", {{"path", "settings.json"}}), rid);  // the same store again
  EXPECT_EQ(run(store, "get_store", {{"path", "settings.json"}}), rid);

  EXPECT_EQ(run(store, "set", {{"rid", rid}, {"key", "theme"}, {"value", {{"dark", true}}}}), nullptr);
  EXPECT_EQ(run(store, "get", {{"rid", rid}, {"key", "theme"}}), Json::array({{{"dark", true}}, true}));
  // The second element tells a missing key from a stored null.
  EXPECT_EQ(run(store, "get", {{"rid", rid}, {"key", "none"}}), Json::array({nullptr, false}));
  EXPECT_EQ(run(store, "has", {{"rid", rid}, {"key", "theme"}}), true);
  EXPECT_EQ(run(store, "length", {{"rid", rid}}), 1);
  EXPECT_EQ(run(store, "keys", {{"rid", rid}}), Json::array({"theme"}));
  // The inner array is spelled out because bare braces around a string and a value would become a
  // JSON object.
  EXPECT_EQ(run(store, "entries", {{"rid", rid}}), Json::array({Json::array({"theme", {{"dark", true}}})}));
  EXPECT_EQ(run(store, "save", {{"rid", rid}}), nullptr);
  EXPECT_EQ(run(store, "delete", {{"rid", rid}, {"key", "theme"}}), true);
  EXPECT_EQ(run(store, "delete", {{"rid", rid}, {"key", "theme"}}), false);
  EXPECT_EQ(run(store, "length", {{"rid", rid}}), 0);
}

TEST(StoreService, MalformedArgumentsAreErrors) {
  StoreService store;
  int status = 0;
  run(store, "load", {{"path", 3}}, &status);
  EXPECT_EQ(status, 400);
  run(store, "get", {{"rid", "x"}, {"key", "a"}}, &status);
  EXPECT_EQ(status, 400);
  Json rid = run(store, "load", {{"path", "a"}});
  run(store, "set", {{"rid", rid}, {"key", "k"}}, &status);
  EXPECT_EQ(status, 400);
}

}  // namespace
}  // namespace velmora
