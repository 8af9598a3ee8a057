#pragma once

#include "color.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <limits>

class QIODevice;
class QImageReader;

namespace zarvex {

// The largest picture, in pixels, that is decoded or made: 16384 x 16384. A decoder's claim
// above it is refused before anything is allocated, and no scaled copy or 8-bit image larger
// than this is attempted, so a lying header or an absurd custom size ends in a clean failure
// instead of an allocation the machine cannot satisfy.
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{16384} * 16384;

// True when a w x h image may be made: both sides at least 1 and w x h within kMaxImagePixels.
// Computed in 64 bits, so no pair of 32-bit sides can overflow it.
constexpr bool IsAllowedImageSize(std::int64_t width, std::int64_t height)
{
    return width >= 1 && height >= 1 && width <= kMaxImagePixels && height <= kMaxImagePixels &&
           width * height <= kMaxImagePixels;
}

// True when a scaled copy of w x h may be made: an allowed size whose 32-bit rows Qt can hold
// (it keeps a row's size in bits in an int, so rows of 2^26 pixels and more cannot be made).
constexpr bool IsAllowedScaledSize(std::int64_t width, std::int64_t height)
{
    return IsAllowedImageSize(width, height) && width <= std::numeric_limits<int>::max() / 32;
}

// A 32-bit pixel of the image layer (0xAARRGGBB, as QRgb) turned into a ColorRef.
constexpr ColorRef ColorRefFromRgb32(std::uint32_t argb)
{
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16);
}

// Why a picture could not be read. The words users read are made by the editor and the
// command line from these codes and their data; the image layer says only what happened.
enum class DecodeStatus {
    Ok,
    NotFound,         // no file at the path
    PermissionDenied, // the file exists but may not be read
    IsFolder,         // the path names a folder
    EmptyFile,        // the file holds no bytes
    ReadError,        // the system failed to read the file (DecodeResult::systemError says why)
    NotAPicture,      // no reader recognises its content
    TooLarge,         // it claims more pixels than kMaxImagePixels (DecodeResult::claimed)
    Damaged,          // a reader recognises it, but its data is cut short or damaged
    TooManyScans,     // a progressive JPEG with more scans than any real encoder writes
    OutOfMemory,      // the memory for the picture could not be had
};

// The outcome of a decode: the code, and the data that a message about it needs.
struct DecodeResult {
    DecodeStatus status = DecodeStatus::Ok;
    QSize claimed;       // TooLarge: the size the file claims, when it says one
    int systemError = 0; // ReadError: the errno value, when the system gave one

    DecodeResult() = default;
    DecodeResult(DecodeStatus s) : status(s) {} // NOLINT: a bare code is a result without data
    bool ok() const { return status == DecodeStatus::Ok; }
    friend bool operator==(const DecodeResult& r, DecodeStatus s) { return r.status == s; }
};

// A picture in one known pixel format: 32 bits a pixel, the colour channels exactly as the file
// stores them and alpha dropped (never blended or premultiplied). Serves as the decoded
// SourceImage and as the ScaledImage that the conversion reads. Empty or holding one picture.
class Image {
public:
    Image() = default;
    explicit Image(QImage rgb32); // takes a picture already in QImage::Format_RGB32

    // Reads the file at path; the content decides the format, not the name. On any failure the
    // image is left empty.
    [[nodiscard]] DecodeResult Decode(const QString& path);
    // The same, from bytes in memory (used by the fuzzer and the tests).
    [[nodiscard]] DecodeResult DecodeData(const QByteArray& data);
    // The same for a path given as the bytes the file system holds, which need not be valid
    // UTF-8 (a QString cannot carry such a name).
    [[nodiscard]] DecodeResult DecodeNative(const QByteArray& path);
    // The same from an open descriptor (standard input, say), which stays open. A pipe or other
    // stream is read to its end first, up to kMaxStreamBytes; a stream that holds more is
    // refused as TooLarge without a claimed size.
    [[nodiscard]] DecodeResult DecodeDescriptor(int fd);

    bool IsNull() const { return image_.isNull(); }
    int Width() const { return image_.width(); }
    int Height() const { return image_.height(); }

    // The whole picture resampled to exactly width x height, aspect ratio not kept: smooth
    // (area-averaging when shrinking). A copy at the picture's own size is exact and shares the
    // pixels. Empty when the size is not allowed or the memory cannot be had.
    [[nodiscard]] Image ScaledCopy(int width, int height) const;

    // The colour at (x, y), y = 0 the top row.
    ColorRef ReadPixel(int x, int y) const
    {
        return ColorRefFromRgb32(reinterpret_cast<const std::uint32_t*>(image_.constScanLine(y))[x]);
    }
    // Row y as 32-bit pixels (0xAARRGGBB); Width() of them.
    const std::uint32_t* Row(int y) const
    {
        return reinterpret_cast<const std::uint32_t*>(image_.constScanLine(y));
    }

    const QImage& ToQImage() const { return image_; }
    void Release() { image_ = QImage(); }

private:
    DecodeResult Read(QIODevice& device);
    DecodeResult Read(QImageReader& reader);
    QImage image_;
};

// The most a stream is read for one picture: room for the largest picture of the pixel limit
// stored uncompressed at 32 bits a pixel, with its headers.
inline constexpr qint64 kMaxStreamBytes = kMaxImagePixels * 4 + (qint64{16} << 20);

using SourceImage = Image;
using ScaledImage = Image;

// Turns any decoded QImage into Format_RGB32 with the colour channels as stored and alpha
// dropped. A null result means the memory for the conversion could not be had.
QImage ToOpaqueRgb32(QImage image);

} // namespace zarvex
