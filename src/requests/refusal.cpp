/*
 * Builds the JSON answer for a refused request, with keys in byte order and absent details left
 * out. The limit helpers all end in refusal_answer, so each refusal has the same shape.
 */
#include "requests/refusal.h"

namespace qx::requests {

std::string_view refusal_code_text(RefusalCode code) {
  // Indexed by the enum value, so the texts must stay in the order of RefusalCode; a new code
  // needs its text at the same position.
  static constexpr std::string_view kTexts[] = {"stale-version", "missing-target", "content-mismatch",
                                                "overlapping-steps", "locked-target", "unsupported",
                                                "invalid-step", "limit-exceeded"};
  return kTexts[static_cast<size_t>(code)];
}

std::string refusal_answer(const BatchRefusal& r) {
  json::Writer w;
  w.begin_object();
  w.key("failure");
  w.begin_object();
  w.key("code");
  w.string(refusal_code_text(r.code));
  if (r.conflicting_step_index) {
    w.key("conflictingStepIndex");
    w.u64(*r.conflicting_step_index);
  }
  w.key("message");
  w.string(r.message);
  if (r.step_index) {
    w.key("stepIndex");
    w.u64(*r.step_index);
  }
  if (r.target) {
    w.key("target");
    write_range_target(w, *r.target);
  }
  w.end_object();
  w.key("ok");
  w.boolean(false);
  w.key("version");
  w.string(r.version);
  w.end_object();
  return w.take();
}

// Sets no code, because BatchRefusal starts out as LimitExceeded. Changing that default would
// change these answers.
std::string limit_refusal_answer(std::string version, std::string message) {
  BatchRefusal r;
  r.version = std::move(version);
  r.message = std::move(message);
  return refusal_answer(r);
}

std::string request_too_long_answer(std::string version) {
  return limit_refusal_answer(std::move(version),
                              "a request carries at most " + std::to_string(kMaxRequestBytes) + " bytes");
}

std::string cap_result(std::string answer, std::string version) {
  // An answer of exactly the maximum size still passes. A longer one is replaced whole, as cutting
  // it would leave broken JSON.
  if (answer.size() <= kMaxResultBytes) return answer;
  return limit_refusal_answer(std::move(version), "the result exceeds " + std::to_string(kMaxResultBytes) + " bytes");
}

}  // namespace qx::requests
