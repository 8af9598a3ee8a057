#include "bmp_writer.h"

#include <cstdint>
#include <limits>

namespace zarvex {

namespace {

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kColorTableSize = 256 * 4;

void PutU16(char*& p, std::uint32_t v)
{
    *p++ = static_cast<char>(v & 0xFF);
    *p++ = static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(char*& p, std::uint32_t v)
{
    PutU16(p, v & 0xFFFF);
    PutU16(p, v >> 16);
}

// BITMAPFILEHEADER: the signature, the file's size and where the pixels start.
void PutFileHeader(char*& p, std::uint32_t fileSize, std::uint32_t pixelOffset)
{
    *p++ = 'B';
    *p++ = 'M';
    PutU32(p, fileSize);
    PutU32(p, 0); // two reserved words
    PutU32(p, pixelOffset);
}

// BITMAPINFOHEADER: positive height, so rows are stored bottom-up.
void PutInfoHeader(char*& p, const IndexedImage& image, std::uint32_t pixelBytes)
{
    PutU32(p, kInfoHeaderSize);
    PutU32(p, static_cast<std::uint32_t>(image.Width()));
    PutU32(p, static_cast<std::uint32_t>(image.Height()));
    PutU16(p, 1); // planes
    PutU16(p, 8); // bits per pixel
    PutU32(p, 0); // BI_RGB
    PutU32(p, pixelBytes);
    PutU32(p, 0);   // horizontal resolution: not recorded
    PutU32(p, 0);   // vertical resolution
    PutU32(p, 256); // colours used: the whole table
    PutU32(p, 0);   // every colour important
}

void PutColorTable(char*& p, const IndexedImage& image)
{
    for (const RgbQuad& e : image.GetColorTable()) {
        *p++ = static_cast<char>(e.blue);
        *p++ = static_cast<char>(e.green);
        *p++ = static_cast<char>(e.red);
        *p++ = 0;
    }
}

} // namespace

QByteArray BmpHeaders(const IndexedImage& image)
{
    if (image.IsNull())
        return {};
    const std::uint64_t stride = static_cast<std::uint64_t>(image.Stride());
    const std::uint64_t pixelBytes = stride * static_cast<std::uint64_t>(image.Height());
    const std::uint64_t offset = kFileHeaderSize + kInfoHeaderSize + kColorTableSize;
    const std::uint64_t fileSize = offset + pixelBytes;
    if (fileSize > std::numeric_limits<std::uint32_t>::max() ||
        fileSize > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()))
        return {};

    QByteArray out(static_cast<qsizetype>(offset), '\0');
    char* p = out.data();
    PutFileHeader(p, static_cast<std::uint32_t>(fileSize), static_cast<std::uint32_t>(offset));
    PutInfoHeader(p, image, static_cast<std::uint32_t>(pixelBytes));
    PutColorTable(p, image);
    return out;
}

QByteArrayView BmpPixels(const IndexedImage& image)
{
    // The storage already has the bottom row first, each row with its zeroed padding to 4
    // bytes, in one block.
    const std::span<const std::uint8_t> rows = image.BottomUpBytes();
    return {reinterpret_cast<const char*>(rows.data()), static_cast<qsizetype>(rows.size())};
}

QByteArray EncodeBmp8(const IndexedImage& image)
{
    QByteArray out = BmpHeaders(image);
    if (!out.isEmpty())
        out.append(BmpPixels(image));
    return out;
}

} // namespace zarvex
