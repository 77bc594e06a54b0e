// Byte order, and bounded reads of bytes that came from outside.
//
// Loads and stores of 16-, 32- and 64-bit values, little- and big-endian,
// one byte at a time: nothing here assumes alignment. The image runs with
// the MMU off on cores that fault on unaligned word accesses, and device
// trees, firmware records, load options and files keep their fields where
// their formats put them.
//
// byte_span is a pointer and a length over such bytes. Every read names an
// offset from the span's start and is checked against the length first; a
// read that would touch a byte past the end reads nothing, leaves its result
// as it was and answers false, which the caller must look at. The checks
// cannot overflow, whatever the offset and length. No exceptions, no
// allocation: the header serves the image and the host alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

[[nodiscard]] inline uint16_t load_le16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

[[nodiscard]] inline uint32_t load_le32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

[[nodiscard]] inline uint64_t load_le64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return load_le32(b) | (uint64_t{load_le32(b + 4)} << 32);
}

[[nodiscard]] inline uint16_t load_be16(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

[[nodiscard]] inline uint32_t load_be32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

[[nodiscard]] inline uint64_t load_be64(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint64_t{load_be32(b)} << 32) | load_be32(b + 4);
}

inline void store_le16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}

inline void store_le64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    store_le32(b, static_cast<uint32_t>(v));
    store_le32(b + 4, static_cast<uint32_t>(v >> 32));
}

inline void store_be16(void* p, uint16_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}

inline void store_be32(void* p, uint32_t v) {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

inline void store_be64(void* p, uint64_t v) {
    auto* b = static_cast<uint8_t*>(p);
    store_be32(b, static_cast<uint32_t>(v >> 32));
    store_be32(b + 4, static_cast<uint32_t>(v));
}

// A little-endian value added to the end of a growing byte buffer (anything
// with push_back, such as the host's std::vector<uint8_t>).
template <typename Bytes>
void append_le16(Bytes& out, uint16_t v) {
    uint8_t b[2];
    store_le16(b, v);
    for (const uint8_t c : b) out.push_back(c);
}

template <typename Bytes>
void append_le32(Bytes& out, uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    for (const uint8_t c : b) out.push_back(c);
}

class byte_span {
public:
    constexpr byte_span() = default;
    byte_span(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

    [[nodiscard]] constexpr const uint8_t* data() const { return data_; }
    [[nodiscard]] constexpr size_t size() const { return size_; }

    // Whether the `length` bytes from `offset` on all lie inside.
    [[nodiscard]] constexpr bool contains(size_t offset, size_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    // Those bytes as a span of their own.
    [[nodiscard]] bool sub(size_t offset, size_t length, byte_span* part) const {
        if (!contains(offset, length)) return false;
        *part = byte_span(data_ + offset, length);
        return true;
    }

    [[nodiscard]] bool read_u8(size_t offset, uint8_t* value) const {
        if (!contains(offset, 1)) return false;
        *value = data_[offset];
        return true;
    }
    [[nodiscard]] bool read_le16(size_t offset, uint16_t* value) const { return read<load_le16>(offset, value); }
    [[nodiscard]] bool read_le32(size_t offset, uint32_t* value) const { return read<load_le32>(offset, value); }
    [[nodiscard]] bool read_le64(size_t offset, uint64_t* value) const { return read<load_le64>(offset, value); }
    [[nodiscard]] bool read_be16(size_t offset, uint16_t* value) const { return read<load_be16>(offset, value); }
    [[nodiscard]] bool read_be32(size_t offset, uint32_t* value) const { return read<load_be32>(offset, value); }
    [[nodiscard]] bool read_be64(size_t offset, uint64_t* value) const { return read<load_be64>(offset, value); }

private:
    template <auto load, typename T>
    [[nodiscard]] bool read(size_t offset, T* value) const {
        if (!contains(offset, sizeof(T))) return false;
        *value = load(data_ + offset);
        return true;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
