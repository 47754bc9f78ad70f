/*
 * Turns a stored state and one message into the next state and a reply. `answer` looks for a
 * correction first and then branches on the step; an accepted answer goes through `ask_next`,
 * which picks the first field still missing. Nothing is kept between calls, and lookups, hashing
 * and account creation happen through the `Effects` the caller passes in.
 */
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
constexpr const char* kPasswordTooShort =
    "That password is too short: it needs at least 8 characters. Please choose another.";
constexpr const char* kPasswordTooLong = "That password is too long: at most 256 characters. Please choose another.";
constexpr const char* kConfirmPassword =
    "Thanks. Please type the same password once more, to be sure it is the one you meant.";
constexpr const char* kPasswordsDiffer =
    "The two passwords don't match. Please choose your password again (at least 8 characters).";
constexpr const char* kCorrectionHint =
    " If an earlier answer is wrong, say \"change my e-mail\" (or name, or organisation).";
constexpr const char* kPasswordCheck = "password_check";
constexpr const char* kAlreadyDone =
    "Your registration is already complete. Sign in with your e-mail address and password.";

std::string taken(const std::string& email) {
  return "An account with " + email + " already exists. Sign in instead, or give me another e-mail address.";
}

// Builds an unfinished turn: `done` stays false and `registration` empty unless the caller sets
// them afterwards.
DialogueTurn ask(DialogueState state, std::string reply) {
  DialogueTurn t;
  t.state = std::move(state);
  t.reply = std::move(reply);
  return t;
}

// The answers in the order they are asked; the first one missing is the next question.
constexpr const char* kFields[] = {"name", "email", "organisation"};

// Goes by which answers are present, not by `s.step`. With name and organisation stored but no
// e-mail it returns "email"; with all three it returns "password".
std::string next_step(const DialogueState& s) {
  for (const char* field : kFields) {
    if (!s.answers.contains(field)) return field;
  }
  return "password";
}

std::string question(const DialogueState& s) {
  const std::string step = next_step(s);
  if (step == "name") return "What's your name?";
  if (step == "email") return "What's your work e-mail address?";
  if (step == "organisation") return "What's the name of your company or organisation?";
  return "I'll create the workspace \"" + s.answers.value("organisation", "") +
         "\" for you. Last step: choose a password (at least 8 characters)." + kCorrectionHint;
}

// Moves on to the first missing answer and asks for it after `lead`.
DialogueTurn ask_next(DialogueState s, const std::string& lead) {
  s.step = next_step(s);
  std::string reply = lead + question(s);
  return ask(std::move(s), std::move(reply));
}

// "change my e-mail", "Change the email.", "correct my organization" → the field to ask again.
std::optional<std::string> correction_of(const std::string& message) {
  // "Change the E-mail address!" is lowered and loses its "!", the verb leaves "the e-mail
  // address", the article goes too, and "e-mail address" maps to "email".
  std::string m = to_lower(trim(message));
  while (!m.empty() && (m.back() == '.' || m.back() == '!')) m.pop_back();
  std::string verb;
  // The blank after each verb is part of the match, so "changed my mind" is not read as a
  // correction.
  for (const char* v : {"change ", "correct ", "fix "}) {
    if (m.rfind(v, 0) == 0) verb = v;
  }
  if (verb.empty()) return std::nullopt;
  std::string what = trim(m.substr(verb.size()));
  for (const char* article : {"my ", "the "}) {
    if (what.rfind(article, 0) == 0) what = trim(what.substr(std::string(article).size()));
  }
  if (what == "e-mail" || what == "email" || what == "e-mail address" || what == "email address") return "email";
  if (what == "name") return "name";
  if (what == "organisation" || what == "organization" || what == "company") return "organisation";
  // A verb with an unknown object is no correction, and the message is then handled as the answer
  // to the current step.
  return std::nullopt;
}

nlohmann::json registration_of(const DialogueState& s) {
  return {{"email", s.answers.value("email", "")}, {"organisationName", s.answers.value("organisation", "")}};
}

}  // namespace

std::string client_step(const DialogueState& state) {
  return state.step == "confirm_password" ? "password" : state.step;
}

// A default state already stands at "name", the question that ends the greeting, so the two must
// change together.
DialogueTurn start_dialogue() { return ask(DialogueState{}, kGreeting); }

DialogueTurn answer(const DialogueState& state, const std::string& message, const Effects& effects) {
  DialogueState next = state;
  const std::string text = trim(message);
  // Corrections end with the dialogue: once the account exists, changing the stored answers would
  // no longer change it.
  if (state.step != "done") {
    // Tested before the steps below, so "change my name" typed at the name question is not stored
    // as a name.
    if (auto field = correction_of(message)) {
      next.answers.erase(*field);
      // Drops the hash of a first typing, so a correction made while confirming means the password
      // is chosen and typed twice again.
      next.answers.erase(kPasswordCheck);
      next.step = *field;
      return ask(next, "Of course. " + question(next));
    }
  }
  if (state.step == "name") {
    // A refused answer returns the state as it came, so the same step stays open for the next
    // message.
    if (text.empty() || text.size() > auth::kMaxNameLength) return ask(next, kAskNameAgain);
    next.answers["name"] = text;
    return ask_next(next, "Nice to meet you, " + text + "! ");
  }
  if (state.step == "email") {
    std::string email = auth::normalise_email(text);
    if (!auth::valid_email(email)) return ask(next, kAskEmailAgain);
    // The taken address is not stored and the step stays "email", so the next message is read as
    // another address.
    if (effects.email_taken(email)) return ask(next, taken(email));
    next.answers["email"] = email;
    return ask_next(next, "Thanks. ");
  }
  if (state.step == "organisation") {
    if (text.empty() || text.size() > auth::kMaxNameLength) return ask(next, kAskOrganisationAgain);
    next.answers["organisation"] = text;
    return ask_next(next, "Great — ");
  }
  if (state.step == "password") {
    // The password is taken as typed: leading or trailing blanks are part of it.
    if (message.size() < auth::kMinPasswordLength) return ask(next, kPasswordTooShort);
    if (message.size() > auth::kMaxPasswordLength) return ask(next, kPasswordTooLong);
    // The two typings arrive in separate requests, so the first must survive in the stored state,
    // and only its hash does.
    next.answers[kPasswordCheck] = effects.seal_password(message);
    // Set by hand because `next_step` does not know this step and would return "password" again.
    next.step = "confirm_password";
    return ask(next, kConfirmPassword);
  }
  if (state.step == "confirm_password") {
    const std::string sealed = next.answers.value(kPasswordCheck, "");
    // Removed before the comparison, so the hash is gone from the state whether the passwords
    // match or not.
    next.answers.erase(kPasswordCheck);
    // A missing hash counts as a mismatch and leads back to choosing a password, without calling
    // `password_matches`.
    if (sealed.empty() || !effects.password_matches(message, sealed)) {
      next.step = "password";
      return ask(next, kPasswordsDiffer);
    }
    std::string email = next.answers.value("email", "");
    // Passes on the second typing in plain form, since the first exists only as a hash.
    CreateOutcome outcome =
        effects.create_account(next.answers.value("name", ""), email, next.answers.value("organisation", ""), message);
    // The address was free when asked for but is taken now. Name and organisation stay, so after a
    // new address `next_step` gives "password" and both typings are needed again.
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
  // Messages after completion land here. They create nothing and repeat the registration data from
  // the kept answers, so a client that missed the final reply can still get it.
  DialogueTurn t = ask(next, kAlreadyDone);
  t.done = true;
  t.registration = registration_of(next);
  return t;
}

}  // namespace velmora::onboarding
