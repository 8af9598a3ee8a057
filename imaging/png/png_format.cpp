/*
 * Chains one CRC-32 across two separate buffers.
 */
#include "png_format.h"

#include <libdeflate.h>

namespace zarvex {

std::uint32_t PngChunkCrc(const void* type, const void* data, std::size_t size)
{
    const std::uint32_t ofType = libdeflate_crc32(0, type, 4);
    // For null data, as IEND passes, libdeflate_crc32 would return 0, losing ofType.
    return size == 0 ? ofType : libdeflate_crc32(ofType, data, size);
}

} // namespace zarvex
