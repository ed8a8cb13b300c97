// Latin-1, the module's bytes, and UTF-8, the database's and the user's.
#pragma once

#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

namespace axe {

// Latin-1 bytes to UTF-8.
std::string latin1ToUtf8(std::string_view latin1);
// UTF-8 to Latin-1; a character with no Latin-1 form (or a malformed
// sequence) becomes '?'.
std::string utf8ToLatin1(std::string_view utf8);
// UTF-8 to Latin-1, or nullopt when some character has no Latin-1 form or
// the text is not valid UTF-8.
std::optional<std::string> utf8ToLatin1Strict(std::string_view utf8);

// Where the text stops being valid UTF-8 (the offset of the first byte
// of the bad sequence), or nullopt when it is valid throughout.
std::optional<size_t> invalidUtf8At(std::string_view text);
// The length of the valid sequence of two to four bytes that starts at
// `at` (a byte past ASCII), or 0 when none starts there.
size_t utf8SequenceAt(std::string_view text, size_t at);

// A UTF-8 text as a search compares it: ASCII letters in lower case and
// the accented letters of Latin-1 as their plain letter ("Ramírez",
// "RAMIREZ" and "ramirez" fold alike); every other byte as it is, so the
// result stays UTF-8. searchFoldPairs() is the same map as two strings of
// as many UTF-8 characters each (from, to), for a database's translate().
std::string searchFold(std::string_view utf8);
const std::pair<std::string, std::string>& searchFoldPairs();

// Latin-1 lines as one UTF-8 text, a '\n' between them (how the audit
// keeps its message lines, warnings, boxes and failures), and back; ""
// holds no line.
std::string latin1LinesToUtf8(const std::vector<std::string>& latin1Lines);
std::vector<std::string> utf8ToLatin1Lines(std::string_view utf8Text);

}  // namespace axe
