/*
 * Turns a message into MIME text and delivers it over one SMTP transfer with libcurl. send_mail
 * first checks the configuration and both addresses, because compose_mail writes them into the
 * headers as they are. The composed text then goes to libcurl piece by piece through read_upload,
 * and a failed transfer becomes a sentence for the user in failure_text. The text, the read
 * position and the curl handle belong to a single send_mail call, so concurrent sends share no
 * message state.
 */
#include "notifications/smtp.h"

#include <curl/curl.h>

#include <cstring>
#include <ctime>
#include <regex>

#include "util/crypto.h"

namespace velmora::notifications {
namespace {

// Bytes are taken as unsigned so that UTF-8 bytes from 0x80 up do not turn negative and count as
// control characters.
bool has_control(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Subject as an RFC 2047 encoded word when it is not plain ASCII; CR and LF never survive.
std::string header_text(const std::string& raw) {
  std::string clean;
  bool ascii = true;
  for (unsigned char c : raw) {
    // Each break becomes a space, so words on two lines stay apart: "a\r\nb" gives "a", two
    // spaces, "b". Other control characters are dropped without a trace.
    if (c == '\r' || c == '\n' || c == '\t') {
      clean += ' ';
      continue;
    }
    if (c < 0x20 || c == 0x7f) continue;
    if (c >= 0x80) ascii = false;
    clean += static_cast<char>(c);
  }
  if (ascii) return clean;
  static const char* kB64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "=?UTF-8?B?";
  size_t i = 0;
  // Three bytes make four characters. The bound is written as i + 2 < size because size - 2 would
  // wrap around on a subject shorter than two bytes.
  for (; i + 2 < clean.size(); i += 3) {
    unsigned v = (unsigned char)clean[i] << 16 | (unsigned char)clean[i + 1] << 8 | (unsigned char)clean[i + 2];
    out += kB64[v >> 18 & 63], out += kB64[v >> 12 & 63], out += kB64[v >> 6 & 63], out += kB64[v & 63];
  }
  if (i + 1 == clean.size()) {
    unsigned v = (unsigned char)clean[i] << 16;
    out += kB64[v >> 18 & 63], out += kB64[v >> 12 & 63], out += "==";
  } else if (i + 2 == clean.size()) {
    // Two bytes left over give three characters and one pad: "é" is C3 A9, so the result is
    // "=?UTF-8?B?w6k=?=".
    unsigned v = (unsigned char)clean[i] << 16 | (unsigned char)clean[i + 1] << 8;
    out += kB64[v >> 18 & 63], out += kB64[v >> 12 & 63], out += kB64[v >> 6 & 63], out += '=';
  }
  return out + "?=";
}

// Body lines end in CRLF, and a line that is a lone dot cannot end the DATA phase early.
std::string body_lines(const std::string& text) {
  std::string out;
  std::string line;
  auto flush = [&] {
    if (!line.empty() && line[0] == '.') line.insert(line.begin(), '.');
    out += line + "\r\n";
    line.clear();
  };
  for (char c : text) {
    // Dropping CR here and adding CRLF in flush gives LF and CRLF input the same line ends.
    if (c == '\r') continue;
    if (c == '\n')
      flush();
    else
      line += c;
  }
  // A last line without a newline still gets its CRLF, so the boundary that compose_mail appends
  // next starts on a line of its own. Empty text stays empty.
  if (!line.empty()) flush();
  return out;
}

// The fixed +0000 holds because gmtime_r breaks the time down in UTC; it also fills a local tm, so
// threads do not share a buffer. 1999 ms counts as second 1.
std::string rfc2822_date(int64_t now_ms) {
  std::time_t t = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

// Read position over the composed message. It holds a reference, so the string must outlive the
// transfer.
struct Upload {
  const std::string& data;
  size_t offset = 0;
};

// libcurl calls this repeatedly until it returns 0, which marks the end of the message. With 20000
// bytes and room for 16384, the calls return 16384, 3616 and then 0.
size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  size_t room = size * count;
  size_t left = up->data.size() - up->offset;
  size_t n = left < room ? left : room;
  std::memcpy(buffer, up->data.data() + up->offset, n);
  up->offset += n;
  return n;
}

// The libcurl code is judged first; the SMTP reply counts only for codes without a sentence of
// their own. A 550 then reads as a rejected message, while a 4xx reply falls through to libcurl's
// own description.
std::string failure_text(CURLcode code, long response) {
  switch (code) {
    case CURLE_LOGIN_DENIED: return "The SMTP server refused the login.";
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST: return "The SMTP server cannot be reached.";
    case CURLE_OPERATION_TIMEDOUT: return "The SMTP server did not answer in time.";
    case CURLE_USE_SSL_FAILED: return "The SMTP server does not offer an encrypted connection.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return "The SMTP server's encrypted connection could not be verified.";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return "The connection to the SMTP server broke off.";
    default: break;
  }
  if (response >= 500 && response < 600)
    return "The SMTP server rejected the message (" + std::to_string(response) + ").";
  return std::string("The e-mail could not be sent: ") + curl_easy_strerror(code) + ".";
}

}  // namespace

bool valid_email_address(const std::string& address) {
  // The length is checked before the regex runs, which bounds the matching work on long input.
  if (address.size() > 254 || has_control(address)) return false;
  // The domain needs at least one dot, so "a@localhost" fails, and each label has 1 to 63
  // characters with no hyphen at either end. Angle brackets, spaces and quotes match nowhere, so
  // an accepted address cannot close the <...> it is later put in.
  static const std::regex kAddress(
      R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)+$)");
  return std::regex_match(address, kAddress);
}

// Expects both addresses to have passed valid_email_address; only the subject is cleaned here. The
// boundary must not occur in either body, or a reader would split the part there.
std::string compose_mail(const std::string& sender, const MailMessage& m, int64_t now_ms, const std::string& boundary) {
  std::string domain = sender.substr(sender.find('@') + 1);
  std::string out;
  out += "Date: " + rfc2822_date(now_ms) + "\r\n";
  out += "From: Velmora <" + sender + ">\r\n";
  out += "To: <" + m.to + ">\r\n";
  out += "Subject: " + header_text(m.subject) + "\r\n";
  out += "Message-ID: <" + crypto::unique_id() + "@" + domain + ">\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: multipart/alternative; boundary=\"" + boundary + "\"\r\n\r\n";
  // Plain text comes before HTML because multipart/alternative lists its parts from least to most
  // preferred.
  out += "--" + boundary + "\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  out += body_lines(m.text);
  out += "--" + boundary + "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  out += body_lines(m.html);
  out += "--" + boundary + "--\r\n";
  return out;
}

Status send_mail(const NotificationConfig& cfg, const MailMessage& message, int64_t now_ms) {
  if (!cfg.email_available()) return fail("E-mail is not configured on this server.");
  if (!valid_email_address(message.to)) return fail("\"" + message.to + "\" is not an e-mail address.");
  if (!valid_email_address(cfg.smtp_sender)) return fail("The server's sender address is not an e-mail address.");

  std::string data = compose_mail(cfg.smtp_sender, message, now_ms, "velmora-" + crypto::unique_id());
  // Refers to data without copying it, so both must stay in scope until curl_easy_perform returns.
  Upload upload{data};
  CURL* curl = curl_easy_init();
  if (!curl) return fail("The e-mail could not be sent: no SMTP client.");
  // With "tls" the connection is encrypted from the first byte; "starttls" begins in plain SMTP
  // and upgrades below.
  std::string scheme = cfg.smtp_security == "tls" ? "smtps://" : "smtp://";
  std::string url = scheme + cfg.smtp_host + ":" + std::to_string(cfg.smtp_port);
  std::string from = "<" + cfg.smtp_sender + ">";
  std::string to = "<" + message.to + ">";
  curl_slist* rcpt = curl_slist_append(nullptr, to.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, instead of carrying
  // on unencrypted.
  if (cfg.smtp_security == "starttls") curl_easy_setopt(curl, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
  if (!cfg.smtp_user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, cfg.smtp_user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, cfg.smtp_password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  // Keeps libcurl from using signals for timeouts, which would not suit a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // This limit covers the whole transfer, connecting included, so one send cannot hold its thread
  // much beyond channel_timeout_ms.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)cfg.channel_timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)cfg.channel_timeout_ms);
  CURLcode code = curl_easy_perform(curl);
  // Read before the cleanup below, since the handle holds the reply code; it stays 0 when the
  // server never replied.
  long response = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
  // libcurl does not copy the recipient list, so it may be freed only after the transfer.
  curl_slist_free_all(rcpt);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return fail(failure_text(code, response));
  return ok_status();
}

}  // namespace velmora::notifications
