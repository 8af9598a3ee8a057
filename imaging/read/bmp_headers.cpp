/*
 * Reads the headers of a BMP field by field through ByteReader and judges what they declare.
 * ReadFileHeader and then ReadInfoHeader move the reader forward and fail where the data ends;
 * IsReadable and IsTaken look only at the values read, and RowsFit goes back to the file header to
 * compare the rows with the file's size.
 */
#include "bmp_headers.h"

#include "imaging/image_limits.h"

#include <limits>

namespace zarvex::bmp {

// The bytes from pos_ on, up to a chunk of them, read into the buffer; false at the end of the
// data or where the device will not go there.
bool ByteReader::Fill()
{
    constexpr qint64 kChunk = 64 * 1024;
    // Seeks each time, so the buffer follows pos_ even if the device was moved in between.
    if (pos_ >= size_ || !device_.seek(pos_))
        return false;
    buffer_.resize(static_cast<std::size_t>(std::min(kChunk, size_ - pos_)));
    const qint64 got = device_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<qint64>(buffer_.size()));
    // A failed read gives -1, which becomes an empty buffer, so stale bytes are not handed out.
    buffer_.resize(static_cast<std::size_t>(std::max<qint64>(got, 0)));
    bufferStart_ = pos_;
    return !buffer_.empty();
}

bool ReadFileHeader(ByteReader& in, std::int32_t& dataOffset)
{
    std::uint8_t b = 0, m = 0;
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0, reserved2 = 0;
    return in.Get(b) && in.Get(m) && b == 'B' && m == 'M' && in.Little(fileSize) && in.Little(reserved1) &&
           in.Little(reserved2) && in.Little(dataOffset);
}

bool ReadInfoHeader(ByteReader& in, InfoHeader& info)
{
    if (!in.Little(info.size))
        return false;
    // The short header has no compression field, so info keeps the kRgb it starts with.
    if (!info.HasWindowsFields()) {
        std::int16_t width = 0, height = 0;
        if (!in.Little(width) || !in.Little(height) || !in.Little(info.planes) || !in.Little(info.bits))
            return false;
        info.width = width;
        info.height = height;
        return true;
    }
    std::int32_t sizeImage = 0, xPerMetre = 0, yPerMetre = 0, important = 0;
    if (!in.Little(info.width) || !in.Little(info.height) || !in.Little(info.planes) || !in.Little(info.bits) ||
        !in.Little(info.compression) || !in.Little(sizeImage) || !in.Little(xPerMetre) || !in.Little(yPerMetre) ||
        !in.Little(info.coloursUsed) || !in.Little(important))
        return false;
    // A 124-byte header passes both tests: 68 + 16 = 84 bytes follow the 40 already read.
    qint64 extra = info.size >= kV4InfoBytes ? kV4ExtraBytes : 0;
    if (info.size == kV5InfoBytes)
        extra += kV5ExtraBytes;
    for (qint64 i = 0; i < extra; ++i)
        if (!in.Skip())
            return false;
    return true;
}

bool IsReadable(const InfoHeader& info)
{
    const int bits = info.bits;
    const std::int32_t c = info.compression;
    if (!(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) || info.planes != 1 ||
        c > kBitFields)
        return false;
    if (!(c == kRgb || (bits == 4 && c == kRle4) || (bits == 8 && c == kRle8) ||
          ((bits == 16 || bits == 32) && c == kBitFields)))
        return false;
    // The lowest 32-bit height has no positive counterpart, so it must be refused before Rows()
    // negates it.
    if (info.height == std::numeric_limits<std::int32_t>::min() || info.width <= 0 || info.height == 0)
        return false;
    return IsAllowedImageSize(info.width, info.Rows());
}

bool IsTaken(const InfoHeader& info)
{
    // Depths of 16, 24 and 32 bits can be readable and still not be taken here.
    return info.bits == 1 || info.bits == 4 || info.bits == 8;
}

bool RowsFit(ByteReader& in, const InfoHeader& info, qint64 start)
{
    std::uint32_t offset = 0;
    // Moves the reader and leaves it just after the offset field, so a caller that reads on must
    // seek first.
    in.Seek(start + kDataOffsetAt);
    if (!in.Little(offset))
        return false;
    // Rows are padded to 4 bytes: 10 pixels of 4 bits give (40 + 31) / 32 * 4 = 8. The 64-bit sum
    // keeps large sizes from overflowing.
    const qint64 rowBytes = (static_cast<qint64>(info.width) * info.bits + 31) / 32 * 4;
    return in.Size() >= static_cast<qint64>(offset) + rowBytes * info.Rows();
}

} // namespace zarvex::bmp
