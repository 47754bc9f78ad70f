// The registration dialogue: one question at a time (name, e-mail, organisation, password),
// each answer checked and asked again with a reason, the account and workspace created after the
// password. The dialogue only decides; the caller stores its state (never the password) and
// performs the account creation through `Effects`. Pure; any thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace velmora::onboarding {

struct DialogueState {
  std::string step = "name";  // what the next answer is: name, email, organisation, password, done
  nlohmann::json answers = nlohmann::json::object();  // name, email, organisation
};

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
};

// The opening message of a new dialogue.
DialogueTurn start_dialogue();
DialogueTurn answer(const DialogueState& state, const std::string& message, const Effects& effects);

}  // namespace velmora::onboarding
