// SHA-256 of a byte string, for recognising a file by its contents (the
// import's record of how far it got with a file).
#pragma once

#include <string>
#include <string_view>

namespace axe::app {

// The SHA-256 digest of the bytes as 64 lowercase hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace axe::app
