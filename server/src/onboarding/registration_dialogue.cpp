#include "onboarding/registration_dialogue.h"

#include "auth/validation.h"
#include "util/text.h"

namespace velmora::onboarding {
namespace {

constexpr const char* kGreeting =
    "Hi! I'm Velmora's registration assistant. I'll set up your account and your workspace in four quick "
    "questions — no forms.\n\nFirst, what's your name?";
constexpr const char* kAskNameAgain = "I didn't catch a name. What should I call you? (up to 128 characters)";
constexpr const char* kAskEmailAgain =
    "That doesn't look like an e-mail address. Please enter one like name@company.com.";
constexpr const char* kAskOrganisationAgain =
    "Please tell me the name of your company or organisation (up to 128 characters).";
constexpr const char* kPasswordTooShort = "That password is too short: it needs at least 8 characters. Please choose another.";
constexpr const char* kPasswordTooLong = "That password is too long: at most 256 characters. Please choose another.";
constexpr const char* kAlreadyDone =
    "Your registration is already complete. Sign in with your e-mail address and password.";

std::string taken(const std::string& email) {
  return "An account with " + email + " already exists. Sign in instead, or give me another e-mail address.";
}

DialogueTurn ask(DialogueState state, std::string reply) {
  DialogueTurn t;
  t.state = std::move(state);
  t.reply = std::move(reply);
  return t;
}

nlohmann::json registration_of(const DialogueState& s) {
  return {{"email", s.answers.value("email", "")}, {"organisationName", s.answers.value("organisation", "")}};
}

}  // namespace

DialogueTurn start_dialogue() { return ask(DialogueState{}, kGreeting); }

DialogueTurn answer(const DialogueState& state, const std::string& message, const Effects& effects) {
  DialogueState next = state;
  const std::string text = trim(message);
  if (state.step == "name") {
    if (text.empty() || text.size() > auth::kMaxNameLength) return ask(next, kAskNameAgain);
    next.answers["name"] = text;
    next.step = "email";
    return ask(next, "Nice to meet you, " + text + "! What's your work e-mail address?");
  }
  if (state.step == "email") {
    std::string email = auth::normalise_email(text);
    if (!auth::valid_email(email)) return ask(next, kAskEmailAgain);
    if (effects.email_taken(email)) return ask(next, taken(email));
    next.answers["email"] = email;
    next.step = "organisation";
    return ask(next, "Thanks. What's the name of your company or organisation?");
  }
  if (state.step == "organisation") {
    if (text.empty() || text.size() > auth::kMaxNameLength) return ask(next, kAskOrganisationAgain);
    next.answers["organisation"] = text;
    next.step = "password";
    return ask(next, "Great — I'll create the workspace \"" + text +
                         "\" for you. Last step: choose a password (at least 8 characters).");
  }
  if (state.step == "password") {
    // The password is taken as typed: leading or trailing blanks are part of it.
    if (message.size() < auth::kMinPasswordLength) return ask(next, kPasswordTooShort);
    if (message.size() > auth::kMaxPasswordLength) return ask(next, kPasswordTooLong);
    std::string email = next.answers.value("email", "");
    CreateOutcome outcome = effects.create_account(next.answers.value("name", ""), email,
                                                   next.answers.value("organisation", ""), message);
    if (outcome == CreateOutcome::kEmailTaken) {
      next.step = "email";
      next.answers.erase("email");
      return ask(next, taken(email));
    }
    next.step = "done";
    DialogueTurn t = ask(next, "All set! Your account and the workspace \"" + next.answers.value("organisation", "") +
                                   "\" are ready. Signing you in…");
    t.done = true;
    t.registration = registration_of(next);
    return t;
  }
  DialogueTurn t = ask(next, kAlreadyDone);
  t.done = true;
  t.registration = registration_of(next);
  return t;
}

}  // namespace velmora::onboarding
