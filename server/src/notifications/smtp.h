// Outgoing e-mail over SMTP through libcurl: STARTTLS or implicit TLS, optional authentication,
// and a message of plain text plus HTML whose headers cannot be broken by what users type.
// Stateless; any thread (each send uses its own libcurl handle).
#pragma once

#include <string>

#include "config/config.h"
#include "velmora/result.h"

namespace velmora::notifications {

struct MailMessage {
  std::string to;
  std::string subject;
  std::string text;
  std::string html;
};

// A plain address (local@domain, no display name), short enough and free of control characters.
bool valid_email_address(const std::string& address);

// The full RFC 5322 text of the message: headers (the subject encoded, line breaks dropped) and
// a multipart/alternative body. The Message-ID names the sender's domain.
std::string compose_mail(const std::string& sender, const MailMessage& message, int64_t now_ms,
                         const std::string& boundary);

// Sends one message; the error is a sentence for the user ("The SMTP server refused the login.").
Status send_mail(const NotificationConfig& cfg, const MailMessage& message, int64_t now_ms);

}  // namespace velmora::notifications
