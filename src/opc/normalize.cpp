/*
 * Reduces an entry path to the key by which two paths count as the same, or refuses it. Separators
 * are unified first, so the checks and the split that follow look for "/" alone; lower-casing
 * comes last, on the joined result.
 */
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>

#include "opc/entries.h"

#include "base/text.h"

namespace qx::opc {

std::optional<std::string> normalize_entry_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!p.empty() && p[0] == '/') return std::nullopt;
  if (p.size() >= 2 && p[1] == ':') return std::nullopt;

  std::string joined;
  joined.reserve(p.size());
  size_t start = 0;
  // `<=` lets the last round see the empty piece after a trailing slash: "a//./B/" joins to "a/B"
  // and ends as "a/b".
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string::npos) slash = p.size();
    std::string_view part(p.data() + start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!joined.empty()) joined.push_back('/');
      joined.append(part);
    }
    start = slash + 1;
  }
  if (joined.empty()) return std::nullopt;

  bool ascii = std::all_of(joined.begin(), joined.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Plain ASCII needs no Unicode case mapping, so ICU is left out.
  if (ascii) return text::ascii_lowered(joined);
  std::string lower;
  icu::StringByteSink<std::string> sink(&lower);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(joined.data(), static_cast<int32_t>(joined.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return lower;
}

}  // namespace qx::opc
