/*
 * Trims text and splits it at blanks; text of spaces alone gives an empty string or an empty list,
 * not an error.
 */
#include "board/words.h"

#include <sstream>

namespace board {

std::string Trim(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1));
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> w;
  std::istringstream in{std::string(s)};
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

}  // namespace board
