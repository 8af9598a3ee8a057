#pragma once

// What the PNG reader and writer share: the signature, the chunk layout's numbers and the CRC
// that ends every chunk.

#include <cstddef>
#include <cstdint>

namespace zarvex {

// The eight bytes every PNG file starts with.
inline constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// The most data one chunk may hold: its length field is limited to 2^31 - 1.
inline constexpr std::uint32_t kPngMaxChunkLength = 0x7FFFFFFFu;

// A number of the format: four bytes, most significant first.
inline std::uint32_t ReadPngU32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The CRC a chunk ends with, taken over its four-letter type and then its data (libdeflate's
// CRC-32, the one that zlib streams and PNG chunks both use).
std::uint32_t PngChunkCrc(const void* type, const void* data, std::size_t size);

} // namespace zarvex
