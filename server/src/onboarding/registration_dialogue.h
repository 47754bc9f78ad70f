// The registration dialogue: one question at a time (name, e-mail, organisation, password, the
// password once more), each answer checked and asked again with a reason, the account and workspace
// created once the two passwords match. "change my e-mail" (or name, or organisation) at any point
// asks that question again and then carries on where the answers are missing. The dialogue only
// decides; the caller stores its state (never the password: only a slow salted hash of the first
// typing, dropped at the second) and performs the hashing and the account creation through
// `Effects`. Pure; any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora::onboarding {

struct DialogueState {
  // What the next answer is: name, email, organisation, password, confirm_password, done.
  std::string step = "name";
  // name, email, organisation; password_check (the hash of the first typing) while confirming.
  nlohmann::json answers = nlohmann::json::object();
};

// The step the client is told: both password answers are "password", so the page masks both.
std::string client_step(const DialogueState& state);

struct DialogueTurn {
  DialogueState state;
  std::string reply;
  bool done = false;
  std::optional<nlohmann::json> registration;  // {email, organisationName} when done
};

enum class CreateOutcome { kCreated, kEmailTaken };

struct Effects {
  std::function<bool(const std::string& email)> email_taken;
  std::function<CreateOutcome(const std::string& name, const std::string& email, const std::string& organisation,
                              const std::string& password)>
      create_account;
  std::function<std::string(const std::string& password)> seal_password;
  std::function<bool(const std::string& password, const std::string& sealed)> password_matches;
};

// The opening message of a new dialogue.
DialogueTurn start_dialogue();
DialogueTurn answer(const DialogueState& state, const std::string& message, const Effects& effects);

}  // namespace velmora::onboarding
