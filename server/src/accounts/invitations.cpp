/*
 * Makes one-time invitation codes, reduces a typed code to the hash it is compared by, and writes
 * the letter that carries it. The code is grouped with dashes for reading, and the hash leaves
 * them out, so a stored hash must come from invitation_code_hash too or no typed code will match
 * it.
 */
#include "accounts/invitations.h"

#include <cctype>

#include "notifications/smtp.h"
#include "util/crypto.h"
#include "util/text.h"

namespace velmora::accounts {
namespace {

constexpr char kCodeAlphabet[] = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";  // 31 signs
constexpr size_t kCodeLength = 12;

}  // namespace

std::string new_invitation_code() {
  const size_t signs = sizeof(kCodeAlphabet) - 1;
  std::string code;
  // Twelve signs and two dashes make 14 characters. The outer loop draws another 32 bytes if too
  // many of the first were skipped.
  while (code.size() < kCodeLength + kCodeLength / 4 - 1) {
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so every
    // sign is equally likely.
    for (unsigned char b : crypto::random_bytes(32)) {
      // With 31 signs, 256 % 31 is 8, so bytes 248 to 255 are skipped.
      if (b >= 256 - 256 % signs) continue;
      // Dashes go in at sizes 4 and 9. The break at 14 comes before a third could be added.
      if (code.size() % 5 == 4) code += '-';
      code += kCodeAlphabet[b % signs];
      if (code.size() == kCodeLength + kCodeLength / 4 - 1) break;
    }
  }
  return code;
}

std::string invitation_code_hash(const std::string& typed) {
  std::string plain;
  // "k7qx m2pd-9hwt" becomes "K7QXM2PD9HWT". The unsigned type matters: isspace and toupper are
  // undefined for negative char values.
  for (unsigned char c : typed)
    if (!std::isspace(c) && c != '-') plain += static_cast<char>(std::toupper(c));
  return crypto::sha256_hex(plain);
}

Status mail_invitation(const NotificationConfig& cfg, const InvitationLetter& letter, int64_t now_ms) {
  if (!cfg.email_available()) return fail("This server sends no e-mail.");
  std::string where =
      letter.workspace_name.empty() ? "a Velmora workspace" : "the Velmora workspace " + letter.workspace_name;
  std::string who = letter.inviter_name.empty() ? "A colleague" : letter.inviter_name;
  notifications::MailMessage mail;
  mail.to = letter.email;
  mail.subject = "Your invitation to " + (letter.workspace_name.empty() ? "Velmora" : letter.workspace_name);
  // The 14 days are fixed words here and in the HTML below; change them together with
  // kInvitationLifetimeMs.
  mail.text = who + " invited you to " + where + ".\n\n" + "Your one-time code: " + letter.code +
              "\n\nSign in to Velmora Agent with this address (or create an account with it), choose \"Join with an "
              "invitation code\" and enter the code. It works once, for 14 days.\n\n"
              "If you did not expect this invitation, ignore this e-mail: nobody joins without the code.\n";
  mail.html = "<p>" + html_escape(who) + " invited you to " + html_escape(where) +
              ".</p><p>Your one-time code: <strong>" + html_escape(letter.code) +
              "</strong></p><p>Sign in to Velmora Agent with this address (or create an account with it), choose "
              "&ldquo;Join with an invitation code&rdquo; and enter the code. It works once, for 14 days.</p>"
              "<p>If you did not expect this invitation, ignore this e-mail: nobody joins without the code.</p>";
  return notifications::send_mail(cfg, mail, now_ms);
}

}  // namespace velmora::accounts
