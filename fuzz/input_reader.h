// The fuzz input, read front to back in the order the library is called.
// Past its end every read gives zeros, which the fake library takes as
// "success, flags clear, nothing written", so every run comes to an end.
#ifndef FUZZ_INPUT_READER_H
#define FUZZ_INPUT_READER_H

#include <cstddef>
#include <cstdint>

namespace fuzz {

class input_reader {
 public:
  input_reader() = default;
  input_reader(const std::uint8_t *data, std::size_t size)
      : data_{data}, size_{size} {}

  std::uint8_t take_byte() { return next_ < size_ ? data_[next_++] : 0; }

  std::uint16_t take_u16() {
    const unsigned low = take_byte();
    const unsigned high = take_byte();
    return static_cast<std::uint16_t>(low | high << 8);
  }

  std::uint32_t take_u32() {
    const std::uint32_t low = take_u16();
    const std::uint32_t high = take_u16();
    return low | high << 16;
  }

  // A call's result in one byte, -128 excepted: that byte is followed by
  // any 32-bit result.
  std::int32_t take_result() {
    const std::uint8_t code = take_byte();
    if (code == full_result_follows) return static_cast<std::int32_t>(take_u32());
    return static_cast<std::int8_t>(code);
  }

  // Copies up to `count` bytes to `out`; bytes past the input's end are left
  // as they were. Returns the number copied.
  std::size_t take_bytes(unsigned char *out, std::size_t count) {
    std::size_t copied = 0;
    for (; copied < count && next_ < size_; ++copied) out[copied] = data_[next_++];
    return copied;
  }

 private:
  static constexpr std::uint8_t full_result_follows = 0x80;

  const std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t next_ = 0;
};

}  // namespace fuzz

#endif  // FUZZ_INPUT_READER_H
