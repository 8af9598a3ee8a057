#include "image.h"

#include "imaging/read/bmp_reader.h"
#include "imaging/read/fast_png.h"
#include "imaging/read/jpeg_reader.h"
#include "imaging/system/platform.h"
#include "imaging/png/png_format.h"
#include "qt_formats.h"
#include "imaging/scale/smooth_scale.h"
#include "imaging/read/tiff_reader.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <new>
#include <optional>

namespace zarvex {

DecodeResult Image::Decode(const QString& path)
{
    Release();
    const QFileInfo info(path);
    if (!info.exists())
        return DecodeStatus::NotFound;
    if (info.isDir())
        return DecodeStatus::IsFolder;
    if (!info.isFile())
        return DecodeStatus::NotAPicture;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.error() == QFileDevice::PermissionsError ? DecodeStatus::PermissionDenied : DecodeStatus::NotFound;
    if (file.size() == 0)
        return DecodeStatus::EmptyFile;
    return ReadWithinMemory(file);
}

DecodeResult Image::DecodeData(const QByteArray& data)
{
    Release();
    if (data.isEmpty())
        return DecodeStatus::EmptyFile;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return DecodeStatus::ReadError;
    return ReadWithinMemory(buffer);
}

DecodeResult Image::DecodeNative(const QByteArray& path)
{
    Release();
    int error = 0;
    const int fd = platform::OpenForReading(path, error);
    if (fd < 0) {
        switch (error) {
        case ENOENT:
        case ENOTDIR:
            return DecodeStatus::NotFound;
        case EACCES:
        case EPERM:
            return DecodeStatus::PermissionDenied;
        case EISDIR: // where a folder cannot be opened as a file
            return DecodeStatus::IsFolder;
        default: {
            DecodeResult failed(DecodeStatus::ReadError);
            failed.systemError = error;
            return failed;
        }
        }
    }
    const DecodeResult result = DecodeDescriptor(fd);
    platform::CloseFile(fd);
    return result;
}

namespace {

// Reads a stream to its end into data, up to kMaxStreamBytes.
DecodeResult ReadStream(int fd, QByteArray& data)
{
    for (;;) {
        constexpr qsizetype kChunk = 1 << 20;
        const qsizetype at = data.size();
        if (at > kMaxStreamBytes)
            return DecodeStatus::TooLarge;
        data.resize(at + kChunk);
        int error = 0;
        const qint64 n = platform::ReadSome(fd, data.data() + at, kChunk, error);
        if (n < 0) {
            DecodeResult failed(DecodeStatus::ReadError);
            failed.systemError = error;
            return failed;
        }
        data.resize(at + n);
        if (n == 0)
            return DecodeStatus::Ok;
    }
}

} // namespace

DecodeResult Image::DecodeDescriptor(int fd)
{
    Release();
    int error = 0;
    const std::optional<platform::FileFacts> facts = platform::FactsOf(fd, error);
    if (!facts) {
        DecodeResult failed(DecodeStatus::ReadError);
        failed.systemError = error;
        return failed;
    }
    if (facts->kind == platform::FileKind::Folder)
        return DecodeStatus::IsFolder;
    if (facts->kind == platform::FileKind::Regular) {
        if (facts->size == 0)
            return DecodeStatus::EmptyFile;
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return DecodeStatus::ReadError;
        return ReadWithinMemory(file);
    }
    // A pipe, socket or character device: read to its end, so that the readers can seek. The
    // stream's bytes are the picture's first cost, and growing the buffer can fail long before
    // kMaxStreamBytes under a small address space.
    QByteArray data;
    try {
        if (const DecodeResult read = ReadStream(fd, data); !read.ok())
            return read;
    } catch (const std::bad_alloc&) {
        return DecodeStatus::OutOfMemory;
    }
    return DecodeData(data);
}

namespace {

// The BMPs and TIFFs that readers of our own take, into picture; nothing for the rest, which go
// to Qt's readers. BMPs of palette indices (run-length, OS/2 or plain) are decoded straight into
// 32 bits, every pixel the data does not reach black. TIFFs with straight alpha keep the colour under any alpha, and grey
// and colour-mapped ones are read strip by strip straight into 32 bits.
std::optional<DecodeResult> DecodeBmpOrTiff(QIODevice& device, Raster& picture, AlphaPlane* alpha)
{
    if (device.peek(2) == "BM")
        return DecodeIndexedBmp(device, picture);
    if (!LooksLikeTiff(device))
        return std::nullopt;
    // Only straight alpha TIFFs carry alpha; the BMPs and single-sample TIFFs read here have none.
    std::optional<DecodeResult> result = DecodeStraightAlphaTiff(device, picture, alpha);
    if (!result)
        result = DecodeSingleSampleTiff(device, picture);
    return result;
}

} // namespace

DecodeResult Image::ReadWithinMemory(QIODevice& device)
{
    // Qt's containers and readers report an allocation they cannot make by throwing; the
    // decoders of our own return null pictures instead. Either way the picture's memory could
    // not be had, and the input ends there: whatever was made for it has been released.
    try {
        return Read(device);
    } catch (const std::bad_alloc&) {
        Release();
        return DecodeStatus::OutOfMemory;
    }
}

DecodeResult Image::Read(QIODevice& device)
{
    // JPEGs are read by a reader of our own over libjpeg-turbo, which bounds what a file may
    // cost and refuses pictures whose data is cut short; Qt's reader is not offered them.
    if (LooksLikeJpeg(device)) {
        Raster jpeg;
        const DecodeResult result = DecodeJpeg(device, jpeg);
        if (result.ok())
            pixels_ = std::move(jpeg);
        return result;
    }
    // Most pictures users bring are photographs and screenshots in PNG; those have a reader of
    // their own, and everything it declines is read by Qt's readers from the start.
    if (device.peek(8) == kPngSignature) {
        AlphaPlane alpha;
        Raster fast = DecodeCommonPng(device, keepAlpha_ ? &alpha : nullptr);
        if (!fast.IsNull()) {
            pixels_ = std::move(fast);
            alpha_ = std::move(alpha);
            return DecodeStatus::Ok;
        }
        if (!device.seek(0))
            return DecodeStatus::ReadError;
        return ReadWithQt(device);
    }
    Raster own;
    AlphaPlane alpha;
    if (const std::optional<DecodeResult> result = DecodeBmpOrTiff(device, own, keepAlpha_ ? &alpha : nullptr)) {
        if (result->ok()) {
            pixels_ = std::move(own);
            alpha_ = std::move(alpha);
        }
        return *result;
    }
    return ReadWithQt(device);
}

DecodeResult Image::ReadWithQt(QIODevice& device)
{
    const QtFormats* qt = LoadQtFormats();
    if (qt == nullptr)
        return DecodeStatus::ReaderUnavailable;
    Image picture;
    const DecodeResult result = qt->Read(device, keepAlpha_, picture);
    if (result.ok()) {
        pixels_ = std::move(picture.pixels_);
        alpha_ = std::move(picture.alpha_);
    }
    return result;
}

Image Image::ScaledCopy(int width, int height) const
{
    // A size that cannot be made is refused before the scaler's tables cost anything.
    if (pixels_.IsNull() || !IsAllowedScaledSize(width, height))
        return {};
    if (width == pixels_.Width() && height == pixels_.Height())
        return *this;
    Raster scaled = SmoothScaleRgb32(pixels_, width, height);
    if (scaled.IsNull())
        return {};
    AlphaPlane alpha = alpha_.ScaledCopy(width, height);
    if (!alpha_.IsNull() && alpha.IsNull())
        return {};
    return Image(std::move(scaled), std::move(alpha));
}

} // namespace zarvex
