/*
 * Decides whether a registration passes the human check. `check_captcha` settles the desktop pass
 * and the case without a secret by itself, and only then hands the token to the verifier, which
 * makes a blocking HTTP call. Trouble reaching or reading the service is reported as unavailable,
 * apart from a plain refusal, so callers can treat the two differently.
 */
#include "onboarding/captcha.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace velmora::onboarding {
namespace {

class RecaptchaVerifier : public CaptchaVerifier {
 public:
  RecaptchaVerifier(std::string secret, std::string url) : secret_(std::move(secret)), url_(std::move(url)) {}

  CaptchaVerdict verify(const std::string& token, const std::string& remote_ip) override {
    // Split "scheme://host[:port]/path" into the client's base and the request path.
    size_t scheme_end = url_.find("://");
    if (scheme_end == std::string::npos) return CaptchaVerdict::kUnavailable;
    size_t path_start = url_.find('/', scheme_end + 3);
    std::string base = path_start == std::string::npos ? url_ : url_.substr(0, path_start);
    std::string path = path_start == std::string::npos ? "/" : url_.substr(path_start);
    httplib::Client client(base);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    httplib::Params form{{"secret", secret_}, {"response", token}};
    if (!remote_ip.empty()) form.emplace("remoteip", remote_ip);
    auto res = client.Post(path, form);
    if (!res || res->status != 200) return CaptchaVerdict::kUnavailable;
    // With exceptions off, a malformed body yields a discarded value, which is not an object and
    // so ends as unavailable.
    auto j = nlohmann::json::parse(res->body, nullptr, false);
    if (!j.is_object()) return CaptchaVerdict::kUnavailable;
    return j.value("success", false) ? CaptchaVerdict::kAccepted : CaptchaVerdict::kRejected;
  }

 private:
  std::string secret_;
  std::string url_;
};

}  // namespace

std::unique_ptr<CaptchaVerifier> make_recaptcha_verifier(const ServerConfig& config) {
  return std::make_unique<RecaptchaVerifier>(config.recaptcha_secret, config.recaptcha_verify_url);
}

CaptchaVerdict check_captcha(const ServerConfig& config, CaptchaVerifier& verifier,
                             const std::optional<std::string>& token, const std::string& remote_ip) {
  if (!token || token->empty() || *token == "desktop")
    return config.desktop_captcha_allowed() ? CaptchaVerdict::kAccepted : CaptchaVerdict::kRejected;
  if (config.recaptcha_secret.empty()) return CaptchaVerdict::kAccepted;
  return verifier.verify(*token, remote_ip);
}

}  // namespace velmora::onboarding
