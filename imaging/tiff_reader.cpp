/*
 * Opens a TIFF on a QIODevice through libtiff, either to measure the buffer one chunk needs or to
 * decode a single narrow layout to RGB32. Both calls record the device's position in a Source, and
 * the callbacks translate between libtiff's offsets and device positions from it. The Source lives
 * on the caller's stack and libtiff keeps a pointer to it, so it must outlive the TIFF handle.
 * Decoding first tests the layout and may still decline; past that test each failure is final and
 * the device stays where libtiff left it.
 */
#include "tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zarvex {

namespace {

// libtiff reads through these, relative to where the device stood when the reader began.
struct Source {
    QIODevice* device;
    // Device position of libtiff's offset 0: with start 100, file offset 8 is device position 108.
    qint64 start;
};

// A short count or the device's -1 is passed on unchanged, for libtiff to judge.
tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    auto* s = static_cast<Source*>(handle);
    return static_cast<tmsize_t>(s->device->read(static_cast<char*>(data), static_cast<qint64>(size)));
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

// The bases for SEEK_CUR and SEEK_END are already device positions, so start is not added to them.
// A negative step arrives wrapped in the unsigned offset, and the cast to qint64 makes it negative
// again.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<Source*>(handle);
    qint64 base = s->start;
    if (whence == SEEK_CUR)
        base = s->device->pos();
    else if (whence == SEEK_END)
        base = s->device->size();
    const qint64 to = base + static_cast<qint64>(offset);
    // Refuses positions ahead of the TIFF's first byte, which could not be expressed as an offset
    // from start.
    if (to < s->start || !s->device->seek(to))
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(to - s->start);
}

// The device belongs to the caller, so closing the handle leaves it open.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle)
{
    auto* s = static_cast<Source*>(handle);
    return static_cast<toff_t>(s->device->size() - s->start);
}

int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's messages are not shown: a failure is told by the result.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// A tag absent from the file yields libtiff's default where it has one. T must be the exact type
// libtiff stores for the tag, because the pointer goes through variable arguments unchecked.
template <class T>
bool Field(TIFF* tiff, ttag_t tag, T& value)
{
    return TIFFGetFieldDefaulted(tiff, tag, &value) == 1;
}

// The layout this reader takes, read from the first directory.
bool IsStraightAlphaRgb8(TIFF* tiff)
{
    std::uint16_t photometric = 0, samples = 0, bits = 0, planar = 0, format = 0, orientation = 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // Photometric and extra samples are asked for without defaults: a file that does not state
    // them is not taken. The extra array stays libtiff's own memory.
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || !Field(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) ||
        !Field(tiff, TIFFTAG_BITSPERSAMPLE, bits) || !Field(tiff, TIFFTAG_PLANARCONFIG, planar) ||
        !Field(tiff, TIFFTAG_SAMPLEFORMAT, format) || !Field(tiff, TIFFTAG_ORIENTATION, orientation) ||
        TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 1)
        return false;
    return photometric == PHOTOMETRIC_RGB && samples == 4 && bits == 8 && planar == PLANARCONFIG_CONTIG &&
           format == SAMPLEFORMAT_UINT && orientation == ORIENTATION_TOPLEFT && extraCount == 1 && extra != nullptr &&
           extra[0] == EXTRASAMPLE_UNASSALPHA && !TIFFIsTiled(tiff);
}

using OptionsPtr = std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)>;

// libtiff over the device, quiet; null when it cannot be opened. "m": no memory mapping,
// everything goes through the device.
std::unique_ptr<TIFF, TiffCloser> Open(Source& source, OptionsPtr& options)
{
    // TiffChunkBufferBytes relies on this test when the options could not be allocated.
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpenExt("", "rm", &source, ReadProc, WriteProc, SeekProc,
                                                               CloseProc, SizeProc, MapProc, UnmapProc,
                                                               options.get()));
}

} // namespace

TiffChunks TiffChunkBufferBytes(QIODevice& device)
{
    Source source{&device, device.pos()};
    OptionsPtr options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    TiffChunks chunks;
    if (std::unique_ptr<TIFF, TiffCloser> tiff = Open(source, options)) {
        std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        Field(tiff.get(), TIFFTAG_PLANARCONFIG, planar);
        Field(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, samples);
        const std::uint64_t chunk = TIFFIsTiled(tiff.get()) ? TIFFTileSize64(tiff.get()) : TIFFStripSize64(tiff.get());
        // With separate planes the chunk size covers one plane only: three planes of 1,000,000
        // bytes count as 3,000,000. Capping the chunk at 2^40 keeps the product with a 16-bit
        // sample count below 2^56, so it fits qint64.
        const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        // Past any budget already: the sum need not be exact there.
        chunks.bytes = static_cast<qint64>(std::min<std::uint64_t>(chunk, std::uint64_t{1} << 40) * planes);
        chunks.tiled = TIFFIsTiled(tiff.get()) != 0;
    }
    // The handle was closed at the end of the if, so no callback can move the device after this.
    device.seek(source.start);
    return chunks;
}

bool LooksLikeTiff(QIODevice& device)
{
    // Peeking leaves the position alone, and a device with fewer than four bytes gives a shorter
    // array that matches neither mark.
    const QByteArray head = device.peek(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4);
}

std::optional<DecodeResult> DecodeStraightAlphaTiff(QIODevice& device, QImage& picture)
{
    Source source{&device, device.pos()};
    OptionsPtr options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    // Tested ahead of Open, whose null would otherwise turn a lack of memory into a decline.
    if (!options)
        return DecodeResult(DecodeStatus::OutOfMemory);
    std::unique_ptr<TIFF, TiffCloser> tiff = Open(source, options);
    // Closes libtiff first, then rewinds. The next reader starts from the device's position, so
    // nullopt is given only when the rewind worked.
    const auto decline = [&]() -> std::optional<DecodeResult> {
        tiff.reset();
        if (!device.seek(source.start))
            return DecodeResult(DecodeStatus::ReadError);
        return std::nullopt;
    };
    if (!tiff || !IsStraightAlphaRgb8(tiff.get()))
        return decline();

    std::uint32_t width = 0, height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
        TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1)
        return DecodeResult(DecodeStatus::Damaged);
    if (!IsAllowedImageSize(width, height)) {
        DecodeResult tooLarge(DecodeStatus::TooLarge);
        // The tags are unsigned 32-bit and QSize holds int: a claimed width of 4294967295 is
        // reported as 2147483647.
        tooLarge.claimed = QSize(static_cast<int>(std::min<std::uint32_t>(width, 0x7FFFFFFF)),
                                 static_cast<int>(std::min<std::uint32_t>(height, 0x7FFFFFFF)));
        return tooLarge;
    }
    // TIFFReadScanline writes a whole scanline into row, which holds width * 4 bytes; a larger
    // scanline would run past its end.
    if (TIFFScanlineSize64(tiff.get()) != std::uint64_t{width} * 4)
        return DecodeResult(DecodeStatus::Damaged);

    QImage out(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    std::vector<std::uint8_t> row;
    try {
        row.resize(std::size_t{width} * 4);
    } catch (const std::bad_alloc&) {
        return DecodeResult(DecodeStatus::OutOfMemory);
    }
    // QImage reports a failed allocation by being null, where the vector throws.
    if (out.isNull())
        return DecodeResult(DecodeStatus::OutOfMemory);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are asked for in rising order, as compressed strips decode sequentially.
        if (TIFFReadScanline(tiff.get(), row.data(), y, 0) != 1)
            return DecodeResult(DecodeStatus::Damaged);
        auto* line = reinterpret_cast<std::uint32_t*>(out.scanLine(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row.data() + std::size_t{x} * 4;
            // Stored bytes 10 20 30 00 (hex) become 0xFF102030: p[3], the alpha, is skipped and
            // the pixel made opaque.
            line[x] = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
    }
    // Assigned only once all rows are read, so a failure leaves the caller's picture untouched.
    picture = std::move(out);
    return DecodeResult(DecodeStatus::Ok);
}

} // namespace zarvex
