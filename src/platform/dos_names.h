// The old platform's rules for file names, on their own so that code which only compares or
// matches names (the index engine, the in-memory file system of the fuzz target) need not take the
// host file system with them. Letters compare without regard to case (ASCII only, as on the old
// platform); '*' and '?' are the wildcards.
#pragma once

#include <string_view>

namespace rozudida::platform {

// Whether two names are the same name: equal but for the case of ASCII letters.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Whether the text holds a wildcard ('*' or '?').
bool hasWildcard(std::string_view text);

// DOS wildcard match of one name against one pattern component: '?' one character, '*' any run,
// letters compared without regard to case, and a trailing ".*" also matching a name with no dot.
bool wildcardMatch(std::string_view pattern, std::string_view name);

}  // namespace rozudida::platform
