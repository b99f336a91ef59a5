// Any text through the JSON reader; what it accepts, written out, reads back the same.
#include "fuzz.h"

KVD_FUZZ_TARGET {
  auto value = kvd::json::parse(kvd::fuzz::text(data, size));
  if (!value) return 0;
  const std::string compact = kvd::json::write(*value);
  auto again = kvd::json::parse(compact);
  kvd::fuzz::check(again.has_value(), "written JSON parses");
  kvd::fuzz::check(kvd::json::write(*again) == compact, "written JSON writes the same");
  kvd::fuzz::check(kvd::json::parse(kvd::json::write(*value, kvd::json::Style::Pretty)).has_value(),
                   "pretty JSON parses");
  return 0;
}
