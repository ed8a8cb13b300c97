// A statement's text with its string literals taken out as parameters,
// so that a database can compile the shape once and bind the values: the
// module writes every value into its statements as a literal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace axe {

// The text with each string literal put as a parameter (`marker` and its
// number: ?1, ?2, ... for SQLite, $1, $2, ... for PostgreSQL) and the
// literals' values ('' read as '), when the text is plain enough to be
// sure of it: no parameter, comment, quoted identifier, cast or prefixed
// literal (X'..', E'..') of its own, and every literal closed. False
// otherwise, or when it has no literal, or more than 250.
bool literalShape(std::string_view sql, char marker, std::string& shape, std::vector<std::string>& values);

}  // namespace axe
