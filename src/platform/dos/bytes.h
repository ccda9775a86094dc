/*
 * Moves plain values in and out of a byte span by memcpy, at offsets counted in bytes.
 */
#pragma once
// Little-endian fields inside byte images of records.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace platform::dos {

template <typename T>
T LoadLE(std::span<const std::uint8_t> bytes, std::size_t offset) {
  static_assert(std::endian::native == std::endian::little, "records are little-endian images");
  T value{};
  // Works at odd offsets too; the caller keeps offset + sizeof(T) within the span.
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void StoreLE(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  static_assert(std::endian::native == std::endian::little, "records are little-endian images");
  // A 16-bit 0x1234 at offset 3 puts 0x34 in byte 3, 0x12 in byte 4.
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace platform::dos
