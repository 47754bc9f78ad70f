// Human verification of anonymous registrations. The desktop shell sends "desktop" (or no token
// at all in the conversational registration), accepted only while the desktop pass is allowed
// (ServerConfig::desktop_captcha_allowed: off by default once a secret is configured); any
// other token is checked with reCAPTCHA's verify endpoint when a secret is configured. The
// verifier is an interface so tests and other deployments can swap the network call.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/config.h"

namespace velmora::onboarding {

enum class CaptchaVerdict { kAccepted, kRejected, kUnavailable };

class CaptchaVerifier {
 public:
  virtual ~CaptchaVerifier() = default;
  virtual CaptchaVerdict verify(const std::string& token, const std::string& remote_ip) = 0;
};

// Posts secret, response and remoteip as a form to the configured verify URL.
std::unique_ptr<CaptchaVerifier> make_recaptcha_verifier(const ServerConfig& config);

CaptchaVerdict check_captcha(const ServerConfig& config, CaptchaVerifier& verifier,
                             const std::optional<std::string>& token, const std::string& remote_ip);

}  // namespace velmora::onboarding
