#pragma once
// Length-prefixed text of code page 437 with a declared capacity: assigning a
// longer text keeps its first `Capacity` bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::dos {

template <std::size_t Capacity>
class CountedString {
  static_assert(Capacity >= 1 && Capacity <= 255);

 public:
  CountedString() = default;
  CountedString(std::string_view s) { Assign(s); }  // NOLINT: converting on purpose
  CountedString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  CountedString& operator+=(std::string_view s) {
    text_.append(s.substr(0, Capacity - text_.size()));
    return *this;
  }
  CountedString& operator+=(char c) {
    if (text_.size() < Capacity) text_ += c;
    return *this;
  }
  static constexpr std::size_t capacity() { return Capacity; }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT
  char operator[](std::size_t i) const { return text_[i]; }
  friend bool operator==(const CountedString& a, std::string_view b) { return a.text_ == b; }

 private:
  void Assign(std::string_view s) { text_.assign(s.substr(0, Capacity)); }
  std::string text_;
};

// A counted string stored in a record slot of `slot` bytes (length byte
// included). The length byte is trusted only as far as the slot reaches.
inline std::string ReadCountedField(std::span<const std::uint8_t> record, std::size_t offset,
                                    std::size_t slot) {
  if (offset >= record.size() || slot == 0) return {};
  std::size_t room = std::min(slot, record.size() - offset) - 1;
  std::size_t len = std::min<std::size_t>(record[offset], room);
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), len);
}

inline void WriteCountedField(std::span<std::uint8_t> record, std::size_t offset, std::size_t slot,
                              std::string_view text) {
  if (offset >= record.size() || slot == 0) return;
  std::size_t room = std::min({slot, record.size() - offset, std::size_t{256}}) - 1;
  std::size_t len = std::min(text.size(), room);
  record[offset] = static_cast<std::uint8_t>(len);
  for (std::size_t i = 0; i < len; ++i) record[offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace platform::dos
