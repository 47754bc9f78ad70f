// The prompt that opens the investigation of an AI Feed insight: written by the insights routes
// into the conversation they make, recognised by the agent, which then re-runs the insight's query.
#pragma once

namespace velmora::insights {

// The prompt opens with this and the insight's title, closed by a quotation mark.
inline constexpr const char* kInvestigationOpening = "Investigate this insight from the AI Feed: \"";

}  // namespace velmora::insights
