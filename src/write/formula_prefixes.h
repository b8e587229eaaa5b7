// Formula text as a file carries it: functions the application added after its first file
// format are written "_xlfn."-prefixed ("_xlfn._xlws." for a few), and LET and LAMBDA names
// "_xlpm."-prefixed. Without them the application reads the call as an unknown name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qx::write {

// The prefix a function written by `name` (no prefix, any case) takes in a file: "_xlfn.",
// "_xlfn._xlws." or "" for one the first file format had.
std::string_view file_prefix_of(std::string_view name);

// `formula` (no "=") with every prefix it lacks added, or none when it lacks none. Names already
// prefixed, texts, quoted sheet names and bracketed parts are left as written.
std::optional<std::string> with_file_prefixes(std::string_view formula);

}  // namespace qx::write
