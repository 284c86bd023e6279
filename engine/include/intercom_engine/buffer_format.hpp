#pragma once

// The engine buffer format, shared by the engine library and the application's
// bindings: values laid end to end, integers big-endian, lengths, counts and
// enumeration indexes as signed 32-bit, optionals behind a 0/1 tag byte.
// Reading never throws: the first failure is kept and every later read yields
// zero without moving, so a caller checks once after reading a whole value.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace engine::buffer_format {

struct ReadError {
    enum class Kind {
        NotEnoughBytes,  // left, needed
        BadOptionTag,    // value
        BadEnumIndex,    // enumeration, value
        NegativeCount,   // value
        LeftOver,        // left
    };
    Kind kind = Kind::NotEnoughBytes;
    std::size_t left = 0;
    std::size_t needed = 0;
    std::int32_t value = 0;
    std::string_view enumeration;
};

class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool ok() const { return !error_; }
    const std::optional<ReadError>& error() const { return error_; }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(uint(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(uint(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(uint(4)); }
    std::uint64_t u64() { return uint(8); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    float f32() { return std::bit_cast<float>(u32()); }
    // Any non-zero byte is true.
    bool boolean() { return u8() != 0; }

    // The raw bytes of a string; whether they must be valid UTF-8 is the caller's rule.
    std::string string() {
        const std::size_t n = count();
        if (!take(n)) return {};
        return std::string(reinterpret_cast<const char*>(bytes_.data() + offset_ - n), n);
    }

    // A case index, counted from 1; an index outside 1..cases fails.
    std::int32_t enum_index(std::string_view enumeration, std::int32_t cases) {
        const std::int32_t index = i32();
        if (ok() && (index < 1 || index > cases)) {
            fail({ReadError::Kind::BadEnumIndex, 0, 0, index, enumeration});
            return 0;
        }
        return index;
    }

    template <class ReadValue>
    auto optional(ReadValue read_value) -> std::optional<decltype(read_value(*this))> {
        const std::uint8_t tag = u8();
        if (!ok()) return std::nullopt;
        if (tag == 0) return std::nullopt;
        if (tag != 1) {
            fail({ReadError::Kind::BadOptionTag, 0, 0, tag, {}});
            return std::nullopt;
        }
        auto value = read_value(*this);
        if (!ok()) return std::nullopt;
        return value;
    }

    template <class ReadItem>
    auto sequence(ReadItem read_item) -> std::vector<decltype(read_item(*this))> {
        std::vector<decltype(read_item(*this))> out;
        const std::size_t n = count();
        // Each item takes at least one byte, so a count beyond the bytes left is
        // reserved no further than that.
        out.reserve(std::min(n, remaining()));
        for (std::size_t i = 0; i < n && ok(); ++i) out.push_back(read_item(*this));
        if (!ok()) out.clear();
        return out;
    }

    // Every byte must have been used.
    void finish() {
        if (ok() && remaining() > 0) fail({ReadError::Kind::LeftOver, remaining(), 0, 0, {}});
    }

    void fail(ReadError error) {
        if (!error_) error_ = error;
    }

  private:
    std::size_t count() {
        const std::int32_t n = i32();
        if (!ok()) return 0;
        if (n < 0) {
            fail({ReadError::Kind::NegativeCount, 0, 0, n, {}});
            return 0;
        }
        return static_cast<std::size_t>(n);
    }

    bool take(std::size_t n) {
        if (!ok()) return false;
        if (n > remaining()) {
            fail({ReadError::Kind::NotEnoughBytes, remaining(), n, 0, {}});
            return false;
        }
        offset_ += n;
        return true;
    }

    std::uint64_t uint(std::size_t width) {
        if (!take(width)) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = offset_ - width; i < offset_; ++i) v = (v << 8) | bytes_[i];
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    std::optional<ReadError> error_;
};

// A length or count beyond the signed 32-bit range cannot be written; both
// sides treat that as a broken invariant, so it throws.
class Writer {
  public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) { uint(v, 2); }
    void u32(std::uint32_t v) { uint(v, 4); }
    void u64(std::uint64_t v) { uint(v, 8); }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void raw(std::span<const std::uint8_t> v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }

    void string(std::string_view v) {
        count(v.size());
        bytes_.insert(bytes_.end(), v.begin(), v.end());
    }

    void enum_index(std::int32_t index) { i32(index); }

    template <class T, class WriteValue>
    void optional(const std::optional<T>& v, WriteValue write_value) {
        if (!v) {
            u8(0);
            return;
        }
        u8(1);
        write_value(*this, *v);
    }

    template <class T, class WriteItem>
    void sequence(const std::vector<T>& v, WriteItem write_item) {
        count(v.size());
        for (const auto& item : v) write_item(*this, item);
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

  private:
    void count(std::size_t n) {
        if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::length_error("length does not fit in a signed 32-bit count");
        }
        i32(static_cast<std::int32_t>(n));
    }

    void uint(std::uint64_t v, int width) {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
            bytes_.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace engine::buffer_format
