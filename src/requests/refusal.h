// Refusals: the answer a well-formed request gets when it cannot be carried out, and the limits
// of requests and answers that turn into refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"
#include "requests/target.h"

namespace qx::requests {

inline constexpr size_t kMaxRequestBytes = 16777216;
inline constexpr size_t kMaxResultBytes = 67108864;

enum class RefusalCode : uint8_t {
  StaleVersion,
  MissingTarget,
  ContentMismatch,
  OverlappingSteps,
  LockedTarget,
  Unsupported,
  InvalidStep,
  LimitExceeded,
};

// "stale-version", "missing-target", ... in code order.
std::string_view refusal_code_text(RefusalCode code);

struct BatchRefusal {
  std::string version;
  std::string message;
  std::optional<RangeTarget> target;
  std::optional<uint32_t> step_index;
  std::optional<uint32_t> conflicting_step_index;
  RefusalCode code = RefusalCode::LimitExceeded;
};

// The whole answer: {"failure":{...},"ok":false,"version":...}; absent indexes and target left out.
std::string refusal_answer(const BatchRefusal& refusal);
// A "limit-exceeded" refusal of the whole request.
std::string limit_refusal_answer(std::string version, std::string message);

// "a request carries at most 16777216 bytes", answered before the request is read.
std::string request_too_long_answer(std::string version);
// The answer, or the "the result exceeds 67108864 bytes" refusal in its place.
std::string cap_result(std::string answer, std::string version);

}  // namespace qx::requests
