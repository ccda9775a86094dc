#pragma once
// The words of a board description's lines, as every kind of board reads them.

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace board {

// `s` without the blanks and line ends around it.
std::string Trim(std::string_view s);

// The blank-separated words of `s`.
std::vector<std::string> Words(std::string_view s);

// A whole decimal number, nothing before or after it.
template <typename T>
bool Number(std::string_view s, T& out) {
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc{} && p == s.data() + s.size() && !s.empty();
}

}  // namespace board
