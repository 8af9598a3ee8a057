// The TIFF reader over libtiff: the provider of tiff_formats.h, linked into a program or built
// into the module that the command line opens on its first TIFF.

#include "imaging/tiff/libtiff_formats.h"

#include "imaging/image.h"
#include "imaging/image_limits.h"
#include "imaging/raster.h"
#include "imaging/decoding.h"
#include "imaging/tiff/tiff_client.h"

#include <QIODevice>

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zarvex {

using namespace tiff;

namespace {

// The layout this reader takes, read from the first directory.
bool IsStraightAlphaRgb8(TIFF* tiff)
{
    std::uint16_t photometric = 0, samples = 0, bits = 0, planar = 0, format = 0, orientation = 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || !Field(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) ||
        !Field(tiff, TIFFTAG_BITSPERSAMPLE, bits) || !Field(tiff, TIFFTAG_PLANARCONFIG, planar) ||
        !Field(tiff, TIFFTAG_SAMPLEFORMAT, format) || !Field(tiff, TIFFTAG_ORIENTATION, orientation) ||
        TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 1)
        return false;
    return photometric == PHOTOMETRIC_RGB && samples == 4 && bits == 8 && planar == PLANARCONFIG_CONTIG &&
           format == SAMPLEFORMAT_UINT && orientation == ORIENTATION_TOPLEFT && extraCount == 1 && extra != nullptr &&
           extra[0] == EXTRASAMPLE_UNASSALPHA && !TIFFIsTiled(tiff);
}

// The picture's size, or the result that ends the read: Damaged without one, TooLarge beyond
// the pixel limit.
std::optional<DecodeResult> ReadSize(TIFF* tiff, std::uint32_t& width, std::uint32_t& height)
{
    if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) != 1)
        return DecodeResult(DecodeStatus::Damaged);
    if (!IsAllowedImageSize(width, height)) {
        DecodeResult tooLarge(DecodeStatus::TooLarge);
        tooLarge.claimed = QSize(static_cast<int>(std::min<std::uint32_t>(width, 0x7FFFFFFF)),
                                 static_cast<int>(std::min<std::uint32_t>(height, 0x7FFFFFFF)));
        return tooLarge;
    }
    return std::nullopt;
}

using Colours = std::array<std::uint32_t, 256>;

// The layouts of one sample a pixel that Qt's reader reads row by row into a picture of 1 or 8
// bits, upright and in strips: grey at 1 or 8 bits (black or white as zero) and a colour map at
// 8. The colour each value shows, as Qt's reader and its conversion to 32 bits give it, and the
// bits a sample; nothing for any other layout.
std::optional<Colours> SingleSampleColours(TIFF* tiff, int& bits)
{
    std::uint16_t photometric = 0, samples = 0, depth = 0, format = 0, orientation = 0;
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 || !Field(tiff, TIFFTAG_SAMPLESPERPIXEL, samples) ||
        !Field(tiff, TIFFTAG_BITSPERSAMPLE, depth) || !Field(tiff, TIFFTAG_SAMPLEFORMAT, format) ||
        !Field(tiff, TIFFTAG_ORIENTATION, orientation))
        return std::nullopt;
    if (samples != 1 || (depth != 1 && depth != 8) || format != SAMPLEFORMAT_UINT || orientation != ORIENTATION_TOPLEFT ||
        TIFFIsTiled(tiff))
        return std::nullopt;
    bits = depth;
    Colours colours{};
    const bool whiteIsZero = photometric == PHOTOMETRIC_MINISWHITE;
    if (photometric == PHOTOMETRIC_MINISBLACK || whiteIsZero) {
        const int top = depth == 8 ? 255 : 1;
        for (int i = 0; i <= top; ++i) {
            const int level = (whiteIsZero ? top - i : i) * 255 / top;
            colours[static_cast<std::size_t>(i)] = 0xFF000000u | static_cast<std::uint32_t>(level) * 0x010101u;
        }
        return colours;
    }
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (photometric != PHOTOMETRIC_PALETTE || depth != 8 ||
        TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue)
        return std::nullopt;
    // The map's 16-bit entries are taken at their upper 8 bits, as libtiff itself does.
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = 0xFF000000u | (std::uint32_t{red[i]} >> 8 << 16) | (std::uint32_t{green[i]} >> 8 << 8) |
                     (std::uint32_t{blue[i]} >> 8);
    return colours;
}

// How the strips of a picture may be read whole, each in one call, and give the bytes that Qt's
// reader gets row by row: uncompressed and LZW strips through libtiff (whose decoders carry their
// state from row to row), Deflate strips of no predictor here, over libdeflate. libtiff reads a
// whole Deflate strip with libdeflate too, but it also takes a stream that holds more than the
// strip, and what it leaves in the strip then is not what the row-by-row reading gives; here
// only a stream that inflates to exactly the strip is taken.
enum class WholeStrips { No, ThroughLibtiff, Inflated };

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

WholeStrips HowStripsAreReadWhole(TIFF* tiff)
{
    std::uint16_t compression = 0, predictor = 0, fillOrder = 0;
    if (!Field(tiff, TIFFTAG_COMPRESSION, compression) || !Field(tiff, TIFFTAG_FILLORDER, fillOrder))
        return WholeStrips::No;
    if (compression == COMPRESSION_NONE || compression == COMPRESSION_LZW)
        return WholeStrips::ThroughLibtiff;
    if ((compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE) &&
        Field(tiff, TIFFTAG_PREDICTOR, predictor) && predictor == PREDICTOR_NONE && fillOrder == FILLORDER_MSB2LSB)
        return WholeStrips::Inflated;
    return WholeStrips::No;
}

// Reads strip index whole into out (needed bytes) when that is sure to give what reading it row
// by row gives: its data lies within the file, its byte count is one libtiff takes as it stands,
// and it decodes without fault. False otherwise, with nothing known.
bool ReadStripWhole(TIFF* tiff, WholeStrips how, std::uint32_t index, std::uint8_t* out, std::size_t needed,
                    libdeflate_decompressor* inflater, std::vector<std::uint8_t>& raw)
{
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, index);
    const std::uint64_t count = TIFFGetStrileByteCount(tiff, index);
    const std::uint64_t size = TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
    // libtiff cuts a byte count over 1 MiB that is more than ten times the strip (and 4096).
    const auto stripBytes = static_cast<std::uint64_t>(TIFFStripSize64(tiff));
    if (count == 0 || offset > size || count > size - offset || (count > (1u << 20) && (count - 4096) / 10 > stripBytes))
        return false;
    if (how == WholeStrips::ThroughLibtiff)
        return TIFFReadEncodedStrip(tiff, index, out, -1) == static_cast<tmsize_t>(needed);
    try {
        raw.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (TIFFReadRawStrip(tiff, index, raw.data(), static_cast<tmsize_t>(count)) != static_cast<tmsize_t>(count))
        return false;
    return libdeflate_zlib_decompress(inflater, raw.data(), raw.size(), out, needed, nullptr) == LIBDEFLATE_SUCCESS;
}

// The rows of one strip, a sample a pixel, as 32-bit pixels.
void StoreStripRows(const std::uint8_t* strip, std::size_t rowBytes, int bits, const Colours& colours, const Raster& out,
                    std::uint32_t top, std::uint32_t rows)
{
    const auto width = static_cast<std::uint32_t>(out.Width());
    std::uint8_t* const bits0 = out.MutableBits();
    const auto stride = static_cast<std::size_t>(out.Stride());
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::uint8_t* in = strip + r * rowBytes;
        auto* line = reinterpret_cast<std::uint32_t*>(bits0 + (top + r) * stride);
        if (bits == 8) {
            for (std::uint32_t x = 0; x < width; ++x)
                line[x] = colours[in[x]];
        } else {
            for (std::uint32_t x = 0; x < width; ++x)
                line[x] = colours[(in[x / 8] >> (7 - x % 8)) & 1];
        }
    }
}

// The picture row by row, as Qt's reader reads it: libtiff reads a strip whole or in parts, and
// decodes it with other code, depending on how it is asked, so this is the way that accepts and
// refuses every file as Qt's reader does and gives its bytes for every damaged one.
bool ReadRowByRow(TIFF* tiff, std::vector<std::uint8_t>& strip, std::size_t rowBytes, std::uint32_t rowsPerStrip,
                  int bits, const Colours& colours, const Raster& out)
{
    const auto height = static_cast<std::uint32_t>(out.Height());
    for (std::uint32_t top = 0; top < height; top += rowsPerStrip) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - top);
        // A decoder may leave bytes of a row unwritten (libdeflate, when a strip's stream holds
        // more than the strip); they are 0, as in the zeroed picture Qt's reader is given.
        std::fill_n(strip.begin(), rows * rowBytes, std::uint8_t{0});
        for (std::uint32_t r = 0; r < rows; ++r)
            if (TIFFReadScanline(tiff, strip.data() + r * rowBytes, top + r, 0) < 0)
                return false;
        StoreStripRows(strip.data(), rowBytes, bits, colours, out, top, rows);
    }
    return true;
}

// The picture strip by strip, each in one call, while each strip can be; false at the first
// that cannot, and then the picture is to be read again row by row.
bool ReadStripByStrip(TIFF* tiff, WholeStrips how, std::vector<std::uint8_t>& strip, std::size_t rowBytes,
                      std::uint32_t rowsPerStrip, int bits, const Colours& colours, const Raster& out)
{
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
    if (!inflater)
        return false;
    std::vector<std::uint8_t> raw;
    const auto height = static_cast<std::uint32_t>(out.Height());
    for (std::uint32_t top = 0, index = 0; top < height; top += rowsPerStrip, ++index) {
        const std::uint32_t rows = std::min(rowsPerStrip, height - top);
        if (!ReadStripWhole(tiff, how, index, strip.data(), rows * rowBytes, inflater.get(), raw))
            return false;
        StoreStripRows(strip.data(), rowBytes, bits, colours, out, top, rows);
    }
    return true;
}

TiffChunks ChunkBufferBytes(QIODevice& device)
{
    const qint64 start = device.pos();
    TiffChunks chunks;
    if (const std::unique_ptr<OpenTiff> open = OpenOver(device); open && open->tiff) {
        TIFF* tiff = open->tiff.get();
        std::uint16_t planar = PLANARCONFIG_CONTIG, samples = 1;
        Field(tiff, TIFFTAG_PLANARCONFIG, planar);
        Field(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        const std::uint64_t chunk = TIFFIsTiled(tiff) ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
        const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
        // Past any budget already: the sum need not be exact there.
        chunks.bytes = static_cast<qint64>(std::min<std::uint64_t>(chunk, std::uint64_t{1} << 40) * planes);
        chunks.tiled = TIFFIsTiled(tiff) != 0;
    }
    device.seek(start);
    return chunks;
}

std::optional<DecodeResult> DecodeStraightAlpha(QIODevice& device, Raster& picture, AlphaPlane* alpha)
{
    const std::unique_ptr<OpenTiff> open = OpenOver(device);
    if (!open)
        return DecodeResult(DecodeStatus::OutOfMemory);
    if (!open->tiff || !IsStraightAlphaRgb8(open->tiff.get()))
        return Decline(*open);
    TIFF* const tiff = open->tiff.get();

    std::uint32_t width = 0, height = 0;
    if (const std::optional<DecodeResult> failed = ReadSize(tiff, width, height))
        return failed;
    if (TIFFScanlineSize64(tiff) != std::uint64_t{width} * 4)
        return DecodeResult(DecodeStatus::Damaged);

    Raster out = Raster::Uninitialised(static_cast<int>(width), static_cast<int>(height), 4);
    std::vector<std::uint8_t> row;
    try {
        row.resize(std::size_t{width} * 4);
    } catch (const std::bad_alloc&) {
        return DecodeResult(DecodeStatus::OutOfMemory);
    }
    if (out.IsNull())
        return DecodeResult(DecodeStatus::OutOfMemory);
    AlphaPlane plane;
    if (alpha != nullptr) {
        plane = AlphaPlane::Opaque(static_cast<int>(width), static_cast<int>(height));
        if (plane.IsNull())
            return DecodeResult(DecodeStatus::OutOfMemory);
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1)
            return DecodeResult(DecodeStatus::Damaged);
        auto* line = reinterpret_cast<std::uint32_t*>(out.MutableRow(static_cast<int>(y)));
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row.data() + std::size_t{x} * 4;
            line[x] = 0xFF000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
        }
        if (alpha != nullptr) {
            std::uint8_t* a = plane.Row(static_cast<int>(y));
            for (std::uint32_t x = 0; x < width; ++x)
                a[x] = row[std::size_t{x} * 4 + 3];
        }
    }
    picture = std::move(out);
    if (alpha != nullptr)
        *alpha = plane.AllOpaque() ? AlphaPlane() : std::move(plane);
    return DecodeResult(DecodeStatus::Ok);
}

std::optional<DecodeResult> DecodeSingleSample(QIODevice& device, Raster& picture)
{
    std::unique_ptr<OpenTiff> open = OpenOver(device, true);
    if (!open)
        return DecodeResult(DecodeStatus::OutOfMemory);
    int bits = 0;
    std::optional<Colours> colours;
    if (open->tiff)
        colours = SingleSampleColours(open->tiff.get(), bits);
    if (!colours)
        return Decline(*open);

    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    if (const std::optional<DecodeResult> failed = ReadSize(open->tiff.get(), width, height))
        return failed;
    const std::uint64_t rowBytes = bits == 8 ? width : (std::uint64_t{width} + 7) / 8;
    if (TIFFScanlineSize64(open->tiff.get()) != rowBytes || !Field(open->tiff.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip) ||
        rowsPerStrip == 0)
        return Decline(*open);
    rowsPerStrip = std::min(rowsPerStrip, height);

    // One strip at a time, at most the picture's samples, straight into the 32-bit picture.
    Raster out = Raster::Uninitialised(static_cast<int>(width), static_cast<int>(height), 4);
    std::vector<std::uint8_t> strip;
    try {
        strip.resize(static_cast<std::size_t>(rowsPerStrip * rowBytes));
    } catch (const std::bad_alloc&) {
        return DecodeResult(DecodeStatus::OutOfMemory);
    }
    if (out.IsNull())
        return DecodeResult(DecodeStatus::OutOfMemory);
    const WholeStrips how = HowStripsAreReadWhole(open->tiff.get());
    const auto row = static_cast<std::size_t>(rowBytes);
    if (how == WholeStrips::No ||
        !ReadStripByStrip(open->tiff.get(), how, strip, row, rowsPerStrip, bits, *colours, out)) {
        // From the start, over a fresh handle, so that nothing read so far shapes the reading.
        open->tiff.reset();
        if (!device.seek(open->source.start))
            return DecodeResult(DecodeStatus::ReadError);
        open = OpenOver(device, true);
        if (!open || !open->tiff)
            return DecodeResult(DecodeStatus::Damaged);
        if (!ReadRowByRow(open->tiff.get(), strip, row, rowsPerStrip, bits, *colours, out))
            return DecodeResult(DecodeStatus::Damaged);
    }
    picture = std::move(out);
    return DecodeResult(DecodeStatus::Ok);
}

// The TIFFs DecodeSingleSample takes whose strips are each read in one call, strip by strip into
// a ring (StreamedTiff).
class LibtiffStream final : public TiffStream {
public:
    bool Begin(QIODevice& device) override;
    int Width() const override { return static_cast<int>(width_); }
    int Height() const override { return static_cast<int>(height_); }
    bool ReadRowsInto(RowRing& ring) override;

private:
    bool ReadRows(RowRing& ring);

    std::unique_ptr<OpenTiff> open_;
    int bits_ = 0;
    Colours colours_{};
    std::uint32_t width_ = 0, height_ = 0, rowsPerStrip_ = 0;
    std::size_t rowBytes_ = 0;
    WholeStrips how_ = WholeStrips::No;
};

bool LibtiffStream::Begin(QIODevice& device)
{
    open_ = OpenOver(device, true);
    if (!open_ || !open_->tiff)
        return false;
    TIFF* const tiff = open_->tiff.get();
    // The straight alpha reader comes first for the files it takes.
    if (IsStraightAlphaRgb8(tiff))
        return false;
    std::optional<Colours> colours = SingleSampleColours(tiff, bits_);
    if (!colours || ReadSize(tiff, width_, height_))
        return false;
    colours_ = *colours;
    const std::uint64_t rowBytes = bits_ == 8 ? width_ : (std::uint64_t{width_} + 7) / 8;
    if (TIFFScanlineSize64(tiff) != rowBytes || !Field(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip_) ||
        rowsPerStrip_ == 0)
        return false;
    rowsPerStrip_ = std::min(rowsPerStrip_, height_);
    rowBytes_ = static_cast<std::size_t>(rowBytes);
    how_ = HowStripsAreReadWhole(tiff);
    return how_ != WholeStrips::No;
}

bool LibtiffStream::ReadRowsInto(RowRing& ring)
{
    const bool read = ReadRows(ring);
    if (!read)
        ring.Fail();
    return read;
}

bool LibtiffStream::ReadRows(RowRing& ring)
{
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(libdeflate_alloc_decompressor());
    std::vector<std::uint8_t> strip, raw;
    try {
        strip.resize(static_cast<std::size_t>(rowsPerStrip_) * rowBytes_);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!inflater)
        return false;
    int y = 0;
    for (std::uint32_t top = 0, index = 0; top < height_; top += rowsPerStrip_, ++index) {
        const std::uint32_t rows = std::min(rowsPerStrip_, height_ - top);
        // A strip that cannot be read whole is read row by row when the file is read whole,
        // from the start: it is declined here.
        if (!ReadStripWhole(open_->tiff.get(), how_, index, strip.data(), rows * rowBytes_, inflater.get(), raw))
            return false;
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* in = strip.data() + r * rowBytes_;
            std::uint32_t* line = ring.SlotFor(y);
            if (bits_ == 8) {
                for (std::uint32_t x = 0; x < width_; ++x)
                    line[x] = colours_[in[x]];
            } else {
                for (std::uint32_t x = 0; x < width_; ++x)
                    line[x] = colours_[(in[x / 8] >> (7 - x % 8)) & 1];
            }
            ++y;
            if (y % RowRing::kMostRowsWrittenAtOnce == 0 || r + 1 == rows)
                ring.Publish(y);
        }
    }
    return true;
}

class LibtiffFormatsImpl final : public TiffFormats {
public:
    std::optional<DecodeResult> DecodeStraightAlpha(QIODevice& device, Raster& picture, AlphaPlane* alpha) const override
    {
        return zarvex::DecodeStraightAlpha(device, picture, alpha);
    }
    std::optional<DecodeResult> DecodeSingleSample(QIODevice& device, Raster& picture) const override
    {
        return zarvex::DecodeSingleSample(device, picture);
    }
    TiffChunks ChunkBufferBytes(QIODevice& device) const override { return zarvex::ChunkBufferBytes(device); }
    std::unique_ptr<TiffStream> NewStream() const override
    {
        return std::unique_ptr<TiffStream>(new (std::nothrow) LibtiffStream);
    }
};

} // namespace

const TiffFormats& LibtiffFormats()
{
    static const LibtiffFormatsImpl formats;
    return formats;
}

} // namespace zarvex
