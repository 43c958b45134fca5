// The I/O codes brimlet reports and the message the report shows for each. Pure: no system
// header and nothing an older C++ library lacks, so that the page says what brimlet says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brimlet {

// 0 means success; every other value names one row of the message table, or is a platform
// error number passed through under "Unknown Run-Time error".
using IoCode = std::uint16_t;

inline constexpr IoCode IO_OK = 0;
inline constexpr IoCode IO_FILE_NOT_FOUND = 2;
inline constexpr IoCode IO_INVALID_FILENAME = 3;
inline constexpr IoCode IO_TOO_MANY_OPEN_FILES = 4;
inline constexpr IoCode IO_ACCESS_DENIED = 5;
inline constexpr IoCode IO_INVALID_HANDLE = 6;
inline constexpr IoCode IO_READ_PAST_EOF = 100;
inline constexpr IoCode IO_DISK_FULL = 101;
inline constexpr IoCode IO_WRITE_PROTECTED = 150;
inline constexpr IoCode IO_BAD_UNIT = 151;
inline constexpr IoCode IO_NOT_READY = 152;
inline constexpr IoCode IO_MEDIA_TYPE = 157;
inline constexpr IoCode IO_WRITE_FAULT = 160;
inline constexpr IoCode IO_READ_FAULT = 161;
inline constexpr IoCode IO_GENERAL_FAILURE = 162;

// Text held in place, cut to fit. The failure path must not fail for want of memory, so every
// text on it lives in a fixed buffer like this one and none comes from the heap.
template <std::size_t Capacity>
class FixedText {
 public:
  FixedText() = default;
  explicit FixedText(std::string_view text) noexcept { append(text); }
  void append(std::string_view text) noexcept {
    const std::size_t room = Capacity - length_;
    const std::size_t n = text.size() < room ? text.size() : room;
    for (std::size_t k = 0; k < n; ++k) text_[length_ + k] = text[k];
    length_ += n;
  }
  std::string_view view() const noexcept { return {text_, length_}; }

 private:
  char text_[Capacity] = {};
  std::size_t length_ = 0;
};

// Room for the longest message: "Unknown Run-Time error : " and a 32-bit code with its sign.
using Message = FixedText<40>;

// The text after "EInOutError: " for a code.
Message io_message(std::int32_t code) noexcept;

}  // namespace brimlet
