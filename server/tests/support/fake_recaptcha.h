// A loopback stand-in for reCAPTCHA's verify endpoint: the response "good" passes, anything
// else fails. Counts its calls and keeps the last secret it was sent. Header-only.
#pragma once

#include <httplib.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace velmora::testing {

class FakeRecaptcha {
 public:
  FakeRecaptcha() {
    server_.Post("/siteverify", [this](const httplib::Request& req, httplib::Response& res) {
      ++calls;
      secret_seen = req.get_param_value("secret");
      res.set_content(nlohmann::json{{"success", req.get_param_value("response") == "good"}}.dump(),
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeRecaptcha() {
    server_.stop();
    thread_.join();
  }
  FakeRecaptcha(const FakeRecaptcha&) = delete;
  FakeRecaptcha& operator=(const FakeRecaptcha&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/siteverify"; }
  std::atomic<int> calls{0};
  std::string secret_seen;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
