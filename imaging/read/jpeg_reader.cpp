#include "jpeg_reader.h"

#include "jpeg_decoder.h"
#include "jpeg_markers.h"
#include "imaging/system/page_populator.h"
#include "imaging/decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <jpeglib.h>

#ifndef JCS_EXTENSIONS
#error "the JPEG reader needs libjpeg-turbo (its extended colour spaces)"
#endif

namespace zarvex {

namespace {

using jpeg::Decoder;
using jpeg::DecoderPtr;
using jpeg::FailureOf;
using jpeg::NewDecoder;
using jpeg::Placement;
using jpeg::Run;

// What a whole decode may take: the picture and libjpeg's own buffers together (a progressive
// or multi-scan file keeps every coefficient of the picture, 2 bytes a sample). A 16384 x 16384
// photograph in 4:2:0 fits; the same in 4:4:4 would need 2.6 GB and is refused as out of memory.
constexpr std::size_t kMostDecodeBytes = std::size_t{2} << 30;

// The most data a marker segment holds (its length field counts itself too): libjpeg keeps the
// whole of each segment it is asked to save.
constexpr unsigned kWholeSegment = 0xFFFF;

// libjpeg-turbo writes the image layer's layout (0xFFRRGGBB in a 32-bit word) directly.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_ARGB;
#endif

void ReadHeader(Decoder& d)
{
    d.info.client_data = &d; // kept by the creation, which may already fail
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.info.src = &d.source;
    d.info.progress = &d.progress;
    jpeg_save_markers(&d.info, kJpegExifMarker, kWholeSegment); // EXIF, for the orientation
    jpeg_read_header(&d.info, TRUE);
}

void StartDecompress(Decoder& d)
{
    // A file of several scans is read whole here, into libjpeg's coefficient buffer.
    jpeg_start_decompress(&d.info);
}

// Qt's reader gives Adobe's CMYK (stored inverted, as Photoshop writes it) as RGB with each
// colour channel scaled by the black one, c x k / 255 rounded down.
void StoreCmykRow(const JSAMPLE* cmyk, std::uint32_t* out, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4) {
        const unsigned k = cmyk[3];
        out[x] = 0xFF000000u | ((cmyk[0] * k / 255) << 16) | ((cmyk[1] * k / 255) << 8) | (cmyk[2] * k / 255);
    }
}

// The most rows libjpeg makes in one call.
constexpr JDIMENSION kRowsPerCall = 16;
// The rows a strip holds before they go to their places: in a turned picture each column of the
// strip becomes a run of this many neighbouring pixels, four cache lines.
constexpr JDIMENSION kStripRows = 64;

// Where the stored row y goes, when it is decoded in place.
std::uint32_t* RowInPlace(const Decoder& d, JDIMENSION y)
{
    return d.pixels + d.placement.first + static_cast<std::ptrdiff_t>(y) * d.placement.down;
}

// Moves the strip's rows, stored rows y to y + rows - 1, to their places in the upright picture,
// in tiles of 16 columns: each tile's reads and writes stay within the first-level cache.
void PlaceStrip(const Decoder& d, JDIMENSION y, JDIMENSION rows)
{
    constexpr JDIMENSION kTile = 16;
    const JDIMENSION width = d.info.output_width;
    const std::ptrdiff_t across = d.placement.across, down = d.placement.down;
    std::uint32_t* const origin = RowInPlace(d, y);
    for (JDIMENSION x0 = 0; x0 < width; x0 += kTile) {
        const JDIMENSION columns = std::min(kTile, width - x0);
        for (JDIMENSION i = 0; i < rows; ++i) {
            const std::uint32_t* from = d.strip + std::size_t{i} * width + x0;
            std::uint32_t* to = origin + static_cast<std::ptrdiff_t>(x0) * across + static_cast<std::ptrdiff_t>(i) * down;
            for (JDIMENSION x = 0; x < columns; ++x, to += across)
                *to = from[x];
        }
    }
}

static_assert(kRowsPerCall <= RowRing::kMostRowsWrittenAtOnce, "a call's rows must fit in the ring beside the reader's");

// Where stored row y is decoded: into the ring when the rows are streamed (waiting for its slot),
// in place when the rows are upright, else into the strip.
std::uint32_t* RowTarget(const Decoder& d, JDIMENSION y)
{
    if (d.ring != nullptr)
        return d.ring->SlotFor(static_cast<int>(y));
    return d.strip != nullptr ? d.strip + std::size_t{y % kStripRows} * d.info.output_width : RowInPlace(d, y);
}

// After rows up to (not including) y are decoded: a full strip, or the last rows, go to their places.
void RowsDecoded(const Decoder& d, JDIMENSION y)
{
    if (d.strip != nullptr && (y % kStripRows == 0 || y == d.info.output_height))
        PlaceStrip(d, (y - 1) / kStripRows * kStripRows, (y - 1) % kStripRows + 1);
    if (d.ready != nullptr)
        d.ready->Publish(static_cast<int>(y));
    if (d.ring != nullptr)
        d.ring->Publish(static_cast<int>(y));
}

void ReadScanlines(Decoder& d)
{
    jpeg_decompress_struct& info = d.info;
    const JDIMENSION width = info.output_width;
    if (info.out_color_space == JCS_CMYK) {
        JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, width * 4, 1);
        while (info.output_scanline < info.output_height) {
            std::uint32_t* out = RowTarget(d, info.output_scanline);
            jpeg_read_scanlines(&info, row, 1);
            StoreCmykRow(row[0], out, width);
            RowsDecoded(d, info.output_scanline);
        }
    } else {
        // Straight into the picture or the strip, as many rows at a time as libjpeg makes in one
        // go, but none past the strip's end: libjpeg may make fewer rows than asked.
        JSAMPROW rows[kRowsPerCall];
        while (info.output_scanline < info.output_height) {
            const JDIMENSION y = info.output_scanline;
            const JDIMENSION n = std::min({kRowsPerCall, info.output_height - y, kStripRows - y % kStripRows});
            for (JDIMENSION i = 0; i < n; ++i)
                rows[i] = reinterpret_cast<JSAMPROW>(RowTarget(d, y + i));
            jpeg_read_scanlines(&info, rows, n);
            RowsDecoded(d, info.output_scanline);
        }
    }
}

void FinishDecompress(Decoder& d)
{
    // Reads on to the end-of-image marker: a file that stops before it is cut short.
    jpeg_finish_decompress(&d.info);
}

// Whether the file is too short for the picture its frame claims. With Huffman coding every
// 8 x 8 block of every component carries its DC coefficient in the first scan that codes it, in
// one bit at the very least, so a whole picture takes at least a bit a block. Real files take
// several bytes a block; a frame that claims a 16384 x 16384 picture over a few kilobytes is
// refused here, before anything is allocated for it. Arithmetic coding can spend less than a
// bit on a block, so it is not judged this way.
bool TooShortForFrame(const jpeg_decompress_struct& info, qint64 fileBytes)
{
    if (info.arith_code || fileBytes < 0)
        return false;
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return static_cast<std::uint64_t>(fileBytes) < blocks / 8;
}

// Whether an EXIF orientation turns the picture a quarter, so that its sides swap.
bool SwapsSides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Where the pixels of a width x height picture go to turn it upright as an EXIF orientation
// says, the same moves Qt's reader makes on auto-transform: 2 mirrors it, 3 turns it half round,
// 4 flips it; 5 mirrors its diagonal, 6 turns it a quarter clockwise, 7 mirrors its other diagonal,
// 8 turns it a quarter anticlockwise. Any other value keeps it as stored.
Placement PlacementFor(int orientation, std::ptrdiff_t width, std::ptrdiff_t height)
{
    // An upright row is w pixels long, or h where the sides swap.
    const std::ptrdiff_t w = width, h = height;
    switch (orientation) {
    case 2: return {w - 1, -1, w};
    case 3: return {(h - 1) * w + w - 1, -1, -w};
    case 4: return {(h - 1) * w, 1, -w};
    case 5: return {0, h, 1};
    case 6: return {h - 1, h, -1};
    case 7: return {(w - 1) * h + h - 1, -h, -1};
    case 8: return {(w - 1) * h, -h, 1};
    default: return {0, 1, w};
    }
}

// Whether libjpeg reads the whole file before the first row (jpeg_has_multiple_scans).
bool HasSeveralScans(const jpeg_decompress_struct& info)
{
    return info.progressive_mode || info.comps_in_scan < info.num_components;
}

// What the header alone tells against the file, before anything large is allocated: a picture
// over the limit, more scans than the bound (counted ahead where the device allows it), or a
// file too short for its frame.
DecodeResult CheckHeader(Decoder& d, QIODevice& device, qint64 start)
{
    const jpeg_decompress_struct& info = d.info;
    if (!IsAllowedImageSize(info.image_width, info.image_height)) {
        d.status = DecodeStatus::TooLarge;
        return FailureOf(d);
    }
    // A file of many scans, or of scans that together ask for too much work, is refused before
    // its coefficients are allocated and read.
    if (HasSeveralScans(info) && !device.isSequential() && !CountScans(device, info, start).WithinBounds())
        return DecodeStatus::TooManyScans;
    const qint64 fileBytes = device.isSequential() ? -1 : device.size() - start;
    if (TooShortForFrame(info, fileBytes))
        return DecodeStatus::Damaged;
    return DecodeStatus::Ok;
}

// Our pixel layout straight from libjpeg, or CMYK to be turned into it row by row; false for 2
// or more than 4 components, no picture Qt would read.
bool ChooseOutputSpace(jpeg_decompress_struct& info)
{
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_RGB:
    case JCS_YCbCr:
        info.out_color_space = kRgb32Space;
        return true;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        return true;
    default:
        return false;
    }
}

// The upright picture the rows are decoded into, owning memory of its own, and the strip its rows
// pass through when they are turned (null when either cannot be had). The rows are turned as
// they are made, so that no second picture is needed; libjpeg's own memory is bounded so that
// all of it stays within kMostDecodeBytes.
Raster AllocatePicture(Decoder& d, int orientation)
{
    jpeg_decompress_struct& info = d.info;
    const int storedWidth = static_cast<int>(info.image_width), storedHeight = static_cast<int>(info.image_height);
    const bool swapped = SwapsSides(orientation);
    const int width = swapped ? storedHeight : storedWidth, height = swapped ? storedWidth : storedHeight;
    d.placement = PlacementFor(orientation, storedWidth, storedHeight);
    const std::size_t pixelBytes = std::size_t{info.image_width} * info.image_height * 4;
    const std::size_t stripBytes = d.placement.across == 1 ? 0 : std::size_t{info.image_width} * kStripRows * 4;
    info.mem->max_memory_to_use = static_cast<long>(kMostDecodeBytes - pixelBytes - stripBytes);
    if (stripBytes > 0 && !(d.strip = static_cast<std::uint32_t*>(std::malloc(stripBytes))))
        return {};
    auto* pixels = static_cast<std::uint32_t*>(AllocateLargeBuffer(pixelBytes));
    if (pixels == nullptr)
        return {};
    Raster picture = Raster::Adopt(pixels, width, height, 4, std::ptrdiff_t{width} * 4, std::free);
    if (!picture.IsNull())
        d.pixels = pixels;
    return picture;
}

bool ReadsAsClaimed(const jpeg_decompress_struct& info)
{
    return info.output_width == info.image_width && info.output_height == info.image_height;
}

} // namespace

struct JpegDecode::State {
    DecoderPtr decoder;
    int orientation = 0;
    Raster picture; // the rows' memory, written through decoder->pixels
    // Maps the picture's pages from its start while libjpeg sets up (and, for a file of several
    // scans, reads them all), well ahead of the rows it then writes from the top.
    std::optional<PagePopulator> populator;
};

JpegDecode::JpegDecode() = default;
JpegDecode::~JpegDecode() = default;

DecodeResult JpegDecode::Begin(QIODevice& device)
{
    return BeginRows(device, false);
}

bool JpegDecode::BeginStreamed(QIODevice& device)
{
    return BeginRows(device, true).ok();
}

DecodeResult JpegDecode::BeginRows(QIODevice& device, bool streamed)
{
    state_.reset(new (std::nothrow) State);
    if (!state_ || !(state_->decoder = NewDecoder(device)))
        return DecodeStatus::OutOfMemory;
    Decoder& d = *state_->decoder;
    const qint64 start = device.pos();
    if (!Run(d, ReadHeader))
        return FailureOf(d);
    // Only rows that come from the top, each once, can be handed on as they come; any other file
    // is declined before its scans are counted, to be read whole.
    if (streamed && (SavedOrientation(d.info) > 1 || HasSeveralScans(d.info)))
        return DecodeStatus::Damaged;
    if (const DecodeResult checked = CheckHeader(d, device, start); !checked.ok())
        return checked;
    state_->orientation = SavedOrientation(d.info);
    if (!ChooseOutputSpace(d.info))
        return DecodeStatus::Damaged;
    if (streamed) {
        // libjpeg's memory is bounded as for the picture, so that it fails where that would.
        const std::size_t pixelBytes = std::size_t{d.info.image_width} * d.info.image_height * 4;
        d.info.mem->max_memory_to_use = static_cast<long>(kMostDecodeBytes - pixelBytes);
    } else {
        state_->picture = AllocatePicture(d, state_->orientation);
        if (state_->picture.IsNull())
            return DecodeStatus::OutOfMemory;
        const std::size_t pixelBytes = state_->picture.SizeInBytes();
        state_->populator.emplace(d.pixels, pixelBytes, pixelBytes);
    }
    if (!Run(d, StartDecompress))
        return FailureOf(d);
    // A file of several scans is read whole by now: one that ends before its progression does
    // (cut between two scans, with the end marker after it) would give a picture less sharp than
    // the file's, or without some component.
    if (HasSeveralScans(d.info) && !d.progression.Whole(d.info.num_components))
        return DecodeStatus::Damaged;
    return ReadsAsClaimed(d.info) ? DecodeResult(DecodeStatus::Ok) : DecodeResult(DecodeStatus::Damaged);
}

int JpegDecode::Width() const
{
    return state_ && state_->decoder ? static_cast<int>(state_->decoder->info.output_width) : 0;
}

int JpegDecode::Height() const
{
    return state_ && state_->decoder ? static_cast<int>(state_->decoder->info.output_height) : 0;
}

bool JpegDecode::RowsInOrder() const
{
    if (!state_ || !state_->decoder)
        return false;
    return state_->orientation <= 1 && !HasSeveralScans(state_->decoder->info);
}

const Raster& JpegDecode::Picture() const
{
    static const Raster none;
    return state_ ? state_->picture : none;
}

DecodeResult JpegDecode::ReadRows(Raster& out, RowsReady* ready)
{
    out = Raster();
    Decoder& d = *state_->decoder;
    d.ready = ready;
    const bool read = Run(d, ReadScanlines) && Run(d, FinishDecompress);
    d.ready = nullptr;
    state_->populator.reset();
    Raster picture = std::exchange(state_->picture, Raster());
    if (!read) {
        if (ready != nullptr)
            ready->Fail();
        return FailureOf(d);
    }
    out = std::move(picture);
    return DecodeStatus::Ok;
}

DecodeResult JpegDecode::ReadRowsInto(RowRing& ring)
{
    Decoder& d = *state_->decoder;
    d.ring = &ring;
    const bool read = Run(d, ReadScanlines) && Run(d, FinishDecompress);
    d.ring = nullptr;
    if (!read) {
        ring.Fail();
        return FailureOf(d);
    }
    return DecodeStatus::Ok;
}

bool LooksLikeJpeg(QIODevice& device)
{
    return device.peek(2) == QByteArray("\xFF\xD8", 2);
}

DecodeResult DecodeJpeg(QIODevice& device, Raster& out)
{
    out = Raster();
    JpegDecode decode;
    if (const DecodeResult begun = decode.Begin(device); !begun.ok())
        return begun;
    return decode.ReadRows(out);
}

} // namespace zarvex
