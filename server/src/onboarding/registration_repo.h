// State of registration dialogues between their requests. Never holds a password. Any thread.
#pragma once

#include <optional>
#include <string>

#include "db/store.h"
#include "onboarding/registration_dialogue.h"

namespace velmora::onboarding {

std::string create_registration_chat(const db::Store& store, const onboarding::DialogueState& state);
// The state of a dialogue touched within `max_age_ms`.
std::optional<onboarding::DialogueState> load_registration_chat(const db::Store& store, const std::string& id,
                                                                int64_t max_age_ms);
void save_registration_chat(const db::Store& store, const std::string& id, const onboarding::DialogueState& state);

}  // namespace velmora::onboarding
