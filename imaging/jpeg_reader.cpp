#include "jpeg_reader.h"

#include "page_populator.h"
#include "rows_ready.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include <jpeglib.h>
// After jpeglib.h, whose configuration says which codes the library has (its warning for broken
// arithmetic code among them).
#include <jerror.h>
// The entropy decoder's interface, so that what each MCU of an arithmetic-coded scan takes from
// its data can be watched.
#include <jpegint.h>

#ifndef JCS_EXTENSIONS
#error "the JPEG reader needs libjpeg-turbo (its extended colour spaces)"
#endif

namespace zarvex {

namespace {

// What a whole decode may take: the picture and libjpeg's own buffers together (a progressive
// or multi-scan file keeps every coefficient of the picture, 2 bytes a sample). A 16384 x 16384
// photograph in 4:2:0 fits; the same in 4:4:4 would need 2.6 GB and is refused as out of memory.
constexpr std::size_t kMostDecodeBytes = std::size_t{2} << 30;

// The bytes each read from the device fills libjpeg's input with.
constexpr std::size_t kInputChunk = 64 * 1024;

// The markers jpeglib.h does not name.
constexpr int kStartOfScan = 0xDA;
constexpr int kTem = 0x01; // for temporary use in arithmetic coding; no length

constexpr bool IsRestart(int marker)
{
    return marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
}

// The work a file's scans ask for: each scan is a pass over the blocks of its components.
struct ScanWork {
    int scans = 0;
    std::uint64_t blocks = 0; // of all scans together

    bool WithinBounds() const { return scans <= kMaxJpegScans && blocks <= kMostScanBlocks; }
};

// libjpeg-turbo writes the image layer's layout (0xFFRRGGBB in a 32-bit word) directly.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_BGRA;
#else
constexpr J_COLOR_SPACE kRgb32Space = JCS_EXT_ARGB;
#endif

// Where each decoded pixel goes in the upright picture: pixel (x, y) of the picture as stored
// lands at first + x * across + y * down, in pixels from the start of the upright picture's
// memory. Upright rows (across 1) are decoded in place; any other turn goes through a strip.
struct Placement {
    std::ptrdiff_t first = 0, across = 1, down = 0;
};

// How far each coefficient of each component has been coded by the scans read so far: the lowest
// point transform (successive approximation bit) any scan has brought it to, -1 where no scan
// has coded it yet. A progressive picture is whole when each component has its DC coefficient
// and every coefficient a scan began is coded to its last bit.
struct Progression {
    signed char lowestBit[MAX_COMPONENTS][DCTSIZE2];

    Progression() { std::memset(lowestBit, -1, sizeof lowestBit); }
    void Add(const jpeg_decompress_struct& info);
    bool Whole(int components) const;
};

void Progression::Add(const jpeg_decompress_struct& info)
{
    for (int i = 0; i < info.comps_in_scan; ++i) {
        signed char* bits = lowestBit[info.cur_comp_info[i]->component_index];
        for (int k = std::max(info.Ss, 0); k <= std::min(info.Se, DCTSIZE2 - 1); ++k)
            if (bits[k] < 0 || info.Al < bits[k])
                bits[k] = static_cast<signed char>(info.Al);
    }
}

bool Progression::Whole(int components) const
{
    for (int c = 0; c < components; ++c) {
        if (lowestBit[c][0] < 0)
            return false;
        for (const signed char bit : lowestBit[c])
            if (bit > 0)
                return false;
    }
    return true;
}

// What an arithmetic-coded scan has taken from its data. Arithmetic coding, unlike Huffman
// coding, may legally meet the next marker before its last MCU: the encoder leaves out the zero
// bytes that end its data, and the decoder goes on as if they were there. So libjpeg says
// nothing when a scan's data is cut short and a marker follows: it decodes the rest from zeros.
// What an encoder leaves out decodes to nothing new, blocks that copy the DC coefficient before
// them and code nothing else, but for the few MCUs that the bits the decoder had already read
// still decide (a rare coefficient a long way on, where the others are all but certain to be
// zero). Zeros in place of a real picture's data decode to more: once the data of a scan, or of
// one of its restart intervals, has met a marker, more than kMostNewAfterEnd MCUs that decode to
// anything new (kMostRefinedAfterEnd in a scan that refines coefficients) mean that the data was
// cut. So does a scan of more than one MCU with no data at all, however its zeros decode.
struct ArithmeticScan {
    int scan = 0;             // libjpeg's number of the scan, 0 before the first
    qint64 start = 0;         // where its data starts in the file
    long mcus = 0;            // decoded so far
    bool ended = false;       // the data of the scan or of its restart interval has met a marker
    int newSinceEnd = 0;      // MCUs decoded to something new since
    int lastDc[MAX_COMPS_IN_SCAN] = {}; // the DC coefficient of each component's last block
};

// Of 2100 whole files of every kind, size and quality, none had more than 40 such MCUs in a scan
// that codes its coefficients' first bits, and none more than 119 in a scan that refines them
// (the refinement of each coefficient already known takes a bit of its own, so the bits read
// ahead reach further). Cut data is missed where its zeros decode to a flat continuation, as they
// tend to at the lowest qualities, or where less of the picture than these bounds follows the
// cut; a progressive file cut in any scan but its last is refused for its progression anyway.
constexpr int kMostNewAfterEnd = 128;
constexpr int kMostRefinedAfterEnd = 512;

// One decode's libjpeg state and everything its callbacks reach. Plain data only: libjpeg's
// errors leave its calls by longjmp, past anything that would need a destructor.
struct Decoder {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
    DecodeStatus status = DecodeStatus::Ok; // why the decode was abandoned
    bool created = false;
    QIODevice* device = nullptr;
    std::uint32_t* pixels = nullptr; // the upright picture's memory, 32-bit pixels
    Placement placement;             // where in it the stored picture's pixels go
    std::uint32_t* strip = nullptr;  // rows decoded before they are turned into place, when not upright
    RowsReady* ready = nullptr;      // told of each row written, when a reader waits for them
    RowRing* ring = nullptr;         // where the rows go instead of a picture, when they are streamed
    ScanWork work;                   // of the scans libjpeg has begun
    Progression progression;         // of the scans libjpeg has begun
    qint64 delivered = 0;            // bytes of the file handed to libjpeg or skipped, from the start
    ArithmeticScan arithmetic;       // the scan being decoded, when it is arithmetic-coded
    boolean (*decodeMcu)(j_decompress_ptr, JBLOCKROW*) = nullptr; // libjpeg's, for the scan being decoded
    JOCTET input[kInputChunk];
};

Decoder& DecoderOf(j_common_ptr info)
{
    return *static_cast<Decoder*>(info->client_data);
}

[[noreturn]] void Abandon(j_common_ptr info, DecodeStatus status)
{
    Decoder& d = DecoderOf(info);
    if (d.status == DecodeStatus::Ok)
        d.status = status;
    std::longjmp(d.failed, 1);
}

DecodeStatus StatusOfError(int code)
{
    switch (code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE: // a coefficient buffer beyond max_memory_to_use
        return DecodeStatus::OutOfMemory;
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
        return DecodeStatus::TooLarge;
    default:
        return DecodeStatus::Damaged;
    }
}

// Where libjpeg's reading of the file stands.
qint64 Consumed(const Decoder& d)
{
    return d.delivered - static_cast<qint64>(d.source.bytes_in_buffer);
}

// Whether decoding the MCU made nothing new of its blocks (which held before): each block's DC
// coefficient copies the one before it where the scan codes DC differences, and the rest is as
// it was.
bool DecodedNothingNew(const jpeg_decompress_struct& info, const ArithmeticScan& scan, const JBLOCK* before,
                       JBLOCKROW* blocks)
{
    const bool codesDcDifferences = info.Ss == 0 && info.Ah == 0;
    for (int b = 0; b < info.blocks_in_MCU; ++b) {
        const JCOEF* now = blocks[b][0];
        const int dc = codesDcDifferences ? scan.lastDc[info.MCU_membership[b]] : before[b][0];
        if (now[0] != dc || std::memcmp(now + 1, before[b] + 1, (DCTSIZE2 - 1) * sizeof(JCOEF)) != 0)
            return false;
    }
    return true;
}

extern "C" {

void OnError(j_common_ptr info)
{
    Abandon(info, StatusOfError(info->err->msg_code));
}

// Warnings (level -1). Data that ends before the picture does is filled with grey by libjpeg,
// at the end of the file or where a scan's data meets a marker too early; such a picture is
// not the one the user has, and neither is one whose arithmetic code is broken. The others (stray
// bytes between markers, an odd JFIF version, a bad ICC marker and the like) leave the picture as
// it is.
void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)
        Abandon(info, DecodeStatus::Damaged);
    // Data that cannot be arithmetic code: libjpeg leaves the rest of the scan (or of its restart
    // interval) empty. And arithmetic-coded data that meets another marker where a restart marker
    // belongs has ended early: libjpeg gives no other sign of it (see ArithmeticScan).
    if (code == JWRN_ARITH_BAD_CODE ||
        (code == JWRN_MUST_RESYNC && reinterpret_cast<j_decompress_ptr>(info)->arith_code))
        Abandon(info, DecodeStatus::Damaged);
    ++info->err->num_warnings;
}

void OnOutput(j_common_ptr) {} // nothing is printed

// Decodes an MCU of an arithmetic-coded scan with libjpeg's decoder, and refuses the file when
// the scan's data was cut short (see ArithmeticScan).
boolean OnDecodeMcu(j_decompress_ptr info, JBLOCKROW* blocks)
{
    Decoder& d = DecoderOf(reinterpret_cast<j_common_ptr>(info));
    ArithmeticScan& scan = d.arithmetic;
    if (scan.scan != info->input_scan_number) {
        scan = ArithmeticScan();
        scan.scan = info->input_scan_number;
        scan.start = Consumed(d);
    }
    // A restart interval has data of its own (libjpeg reads its marker within this MCU).
    if (info->restart_interval != 0 && scan.mcus > 0 && scan.mcus % info->restart_interval == 0) {
        scan.ended = false;
        scan.newSinceEnd = 0;
    }
    const bool judged = scan.ended;
    JBLOCK before[D_MAX_BLOCKS_IN_MCU];
    if (judged)
        for (int b = 0; b < info->blocks_in_MCU; ++b)
            std::memcpy(before[b], blocks[b][0], sizeof(JBLOCK));
    const boolean decoded = d.decodeMcu(info, blocks);
    if (!scan.ended && info->unread_marker != 0) {
        scan.ended = true;
        // The marker's two bytes are all the scan took: it has no data.
        const long mcusInScan = static_cast<long>(info->MCUs_per_row) * static_cast<long>(info->MCU_rows_in_scan);
        if (Consumed(d) - scan.start <= 2 && mcusInScan > 1)
            Abandon(reinterpret_cast<j_common_ptr>(info), DecodeStatus::Damaged);
    }
    if (judged && !DecodedNothingNew(*info, scan, before, blocks) &&
        ++scan.newSinceEnd > (info->Ah == 0 ? kMostNewAfterEnd : kMostRefinedAfterEnd))
        Abandon(reinterpret_cast<j_common_ptr>(info), DecodeStatus::Damaged);
    for (int b = 0; b < info->blocks_in_MCU; ++b)
        scan.lastDc[info->MCU_membership[b]] = blocks[b][0][0];
    ++scan.mcus;
    return decoded;
}

// Called as each row of coefficients is read and each row of pixels is made, as libjpeg-turbo's
// own tools count scans for -maxscans: each scan's work is added as it begins, before its data
// is read, so that a file whose scans were not counted ahead (from a pipe) is stopped there.
void OnProgress(j_common_ptr common)
{
    const auto* info = reinterpret_cast<j_decompress_ptr>(common);
    Decoder& d = DecoderOf(common);
    if (info->arith_code && info->entropy != nullptr && info->entropy->decode_mcu != OnDecodeMcu) {
        // libjpeg chose its decoder for a new scan.
        d.decodeMcu = info->entropy->decode_mcu;
        info->entropy->decode_mcu = OnDecodeMcu;
    }
    if (info->input_scan_number <= d.work.scans)
        return;
    d.work.scans = info->input_scan_number;
    for (int i = 0; i < info->comps_in_scan; ++i)
        d.work.blocks += std::uint64_t{info->cur_comp_info[i]->width_in_blocks} * info->cur_comp_info[i]->height_in_blocks;
    if (!d.work.WithinBounds())
        Abandon(common, DecodeStatus::TooManyScans);
    d.progression.Add(*info);
}

void OnInitSource(j_decompress_ptr) {}

boolean OnFillInput(j_decompress_ptr info)
{
    Decoder& d = DecoderOf(reinterpret_cast<j_common_ptr>(info));
    const qint64 n = d.device->read(reinterpret_cast<char*>(d.input), kInputChunk);
    if (n < 0)
        Abandon(reinterpret_cast<j_common_ptr>(info), DecodeStatus::ReadError);
    d.source.next_input_byte = d.input;
    d.source.bytes_in_buffer = static_cast<std::size_t>(n);
    d.delivered += n;
    if (n == 0) {
        WARNMS(info, JWRN_JPEG_EOF); // refuses the file: OnMessage does not return
        // Were it to return, libjpeg would end the data where it stopped, as its own sources do.
        d.input[0] = 0xFF;
        d.input[1] = JPEG_EOI;
        d.source.bytes_in_buffer = 2;
    }
    return TRUE;
}

void OnSkipInput(j_decompress_ptr info, long count)
{
    Decoder& d = DecoderOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0)
        return;
    const auto n = static_cast<std::size_t>(count);
    if (n <= d.source.bytes_in_buffer) {
        d.source.next_input_byte += n;
        d.source.bytes_in_buffer -= n;
        return;
    }
    const qint64 beyond = static_cast<qint64>(n - d.source.bytes_in_buffer);
    d.source.bytes_in_buffer = 0;
    d.delivered += beyond;
    if (d.device->skip(beyond) != beyond) {
        WARNMS(info, JWRN_JPEG_EOF); // does not return
    }
}

void OnTermSource(j_decompress_ptr) {}

} // extern "C"

// Runs one step of the decode; false when libjpeg gave up on it (Decoder::status says why).
// Only plain data lives in the steps, so libjpeg's longjmp out of them skips no destructor.
bool Run(Decoder& d, void (*step)(Decoder&))
{
    if (setjmp(d.failed) != 0)
        return false;
    step(d);
    return true;
}

void ReadHeader(Decoder& d)
{
    d.info.client_data = &d; // kept by the creation, which may already fail
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.info.src = &d.source;
    d.info.progress = &d.progress;
    jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xFFFF); // EXIF, for the orientation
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

// The file's bytes from a position on, read ahead a chunk at a time; -1 past the end.
class ByteWalk {
public:
    ByteWalk(QIODevice& device, qint64 at) : device_(device), chunkStart_(at) {}

    int At(qint64 p)
    {
        if (p < chunkStart_ || p >= chunkStart_ + chunk_.size()) {
            if (p >= device_.size() || !device_.seek(p))
                return -1;
            chunkStart_ = p;
            chunk_ = device_.read(kInputChunk);
            if (chunk_.isEmpty())
                return -1;
        }
        return static_cast<unsigned char>(chunk_[static_cast<qsizetype>(p - chunkStart_)]);
    }

    // The position of the first 0xFF from p on (the file's end when there is none).
    qint64 NextFF(qint64 p)
    {
        while (At(p) >= 0) {
            const qsizetype from = static_cast<qsizetype>(p - chunkStart_);
            const void* ff = std::memchr(chunk_.constData() + from, 0xFF, static_cast<std::size_t>(chunk_.size() - from));
            if (ff != nullptr)
                return chunkStart_ + (static_cast<const char*>(ff) - chunk_.constData());
            p = chunkStart_ + chunk_.size();
        }
        return p;
    }

private:
    QIODevice& device_;
    QByteArray chunk_;
    qint64 chunkStart_;
};

// The blocks that a scan of the given components passes over, of the frame's components.
std::uint64_t BlocksOfComponent(const jpeg_decompress_struct& info, int id)
{
    for (int c = 0; c < info.num_components; ++c)
        if (info.comp_info[c].component_id == id)
            return std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    return 0; // libjpeg refuses the scan
}

// Walks the file's markers from the start-of-image marker at start as libjpeg reads them, without
// decoding: marker segments are skipped by their lengths, bytes between markers that are no
// marker are passed over, and entropy-coded data ends at the first 0xFF that is neither a stuffed
// zero nor a restart marker. Adds up the scans and the blocks each scan's components hold, and
// stops once either is past its bound. Leaves the device where it was.
ScanWork CountScans(QIODevice& device, const jpeg_decompress_struct& info, qint64 start)
{
    const qint64 back = device.pos();
    ScanWork work;
    ByteWalk bytes(device, start);
    qint64 pos = start + 2;
    while (work.WithinBounds()) {
        // The next marker: an 0xFF, any fill bytes (more 0xFF), then its code; 0xFF 0x00 is none.
        pos = bytes.NextFF(pos);
        while (bytes.At(pos + 1) == 0xFF)
            ++pos;
        const int marker = bytes.At(pos + 1);
        pos += 2;
        if (marker < 0 || marker == JPEG_EOI)
            break;
        if (marker == 0x00 || marker == kTem || IsRestart(marker))
            continue; // no marker, or one without a length
        const int hi = bytes.At(pos), lo = bytes.At(pos + 1);
        if (hi < 0 || lo < 0)
            break;
        const qint64 segmentEnd = pos + ((hi << 8) | lo);
        if (marker == kStartOfScan) {
            ++work.scans;
            const int components = bytes.At(pos + 2);
            for (int i = 0; i < components; ++i)
                work.blocks += BlocksOfComponent(info, bytes.At(pos + 3 + 2 * i));
        }
        pos = segmentEnd;
        if (marker != kStartOfScan)
            continue;
        // The scan's data: on to the next marker.
        for (;;) {
            pos = bytes.NextFF(pos);
            const int next = bytes.At(pos + 1);
            if (next == 0 || IsRestart(next) || next == 0xFF) {
                pos += next == 0xFF ? 1 : 2;
                continue;
            }
            break; // a marker, or the end of the file
        }
    }
    device.seek(back);
    return work;
}

// The EXIF orientation (1 to 8) as Qt's JPEG reader takes it: from the APP1 segments' data one
// after another, which must start with the EXIF header, the first Orientation entry (a SHORT,
// one value) of the first ten image directories, each reached forwards only. 0 for none or
// anything malformed, where Qt keeps the picture as stored.
int ExifOrientation(const QByteArray& exif)
{
    const auto* p = reinterpret_cast<const unsigned char*>(exif.constData());
    const qint64 size = exif.size();
    constexpr qint64 kHeader = 6; // "Exif\0\0"
    if (size < kHeader + 8 || std::memcmp(p, "Exif\0\0", 6) != 0)
        return 0;
    bool little = false;
    if (p[6] == 'I' && p[7] == 'I')
        little = true;
    else if (!(p[6] == 'M' && p[7] == 'M'))
        return 0;
    auto u16 = [&](qint64 at) -> qint64 {
        if (at + 2 > size)
            return -1;
        return little ? p[at] | (p[at + 1] << 8) : (p[at] << 8) | p[at + 1];
    };
    auto u32 = [&](qint64 at) -> qint64 {
        if (at + 4 > size)
            return -1;
        const std::uint32_t v = little ? std::uint32_t{p[at]} | (std::uint32_t{p[at + 1]} << 8) |
                                             (std::uint32_t{p[at + 2]} << 16) | (std::uint32_t{p[at + 3]} << 24)
                                       : (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) |
                                             (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
        return v;
    };
    if (u16(kHeader + 2) != 0x2A)
        return 0;
    qint64 offset = u32(kHeader + 4);
    qint64 pos = kHeader + 8; // where the reading stands
    constexpr int kMostDirectories = 10;
    for (int n = 0; n < kMostDirectories; ++n) {
        if (offset < pos - kHeader || offset + kHeader >= size)
            return 0; // backwards, or past the data
        pos = offset + kHeader;
        const qint64 entries = u16(pos);
        if (entries < 0)
            return 0;
        pos += 2;
        for (qint64 e = 0; e < entries; ++e, pos += 12) {
            if (pos + 12 > size)
                return 0; // the entry is cut short, and so is the next directory's offset
            if (u16(pos) != 0x0112)
                continue;
            const qint64 value = u16(pos + 8);
            if (u16(pos + 2) != 3 || u32(pos + 4) != 1 || value < 1 || value > 8)
                return 0;
            return static_cast<int>(value);
        }
        offset = u32(pos);
        if (offset <= 0)
            return 0; // cut short, or the last directory
        pos += 4;
    }
    return 0;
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

// Gives back libjpeg's memory and the strip, then the decoder itself. The picture's memory is the
// picture's.
struct DecoderDeleter {
    void operator()(Decoder* d) const
    {
        if (d->created)
            jpeg_destroy_decompress(&d->info);
        std::free(d->strip);
        delete d;
    }
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

// A decoder that reads device through our source and reports through our error handlers.
DecoderPtr NewDecoder(QIODevice& device)
{
    DecoderPtr d(new (std::nothrow) Decoder);
    if (!d)
        return d;
    d->device = &device;
    d->info.err = jpeg_std_error(&d->errors);
    d->errors.error_exit = OnError;
    d->errors.emit_message = OnMessage;
    d->errors.output_message = OnOutput;
    d->source.init_source = OnInitSource;
    d->source.fill_input_buffer = OnFillInput;
    d->source.skip_input_data = OnSkipInput;
    d->source.resync_to_restart = jpeg_resync_to_restart;
    d->source.term_source = OnTermSource;
    d->source.next_input_byte = nullptr;
    d->source.bytes_in_buffer = 0;
    d->progress.progress_monitor = OnProgress;
    return d;
}

// The result of a step that libjpeg gave up on, or that we stopped: Damaged unless the decoder
// knows better, with the claimed size of a picture over the limit.
DecodeResult FailureOf(const Decoder& d)
{
    DecodeResult r(d.status == DecodeStatus::Ok ? DecodeStatus::Damaged : d.status);
    if (r.status == DecodeStatus::TooLarge)
        r.claimed = QSize(static_cast<int>(std::min<JDIMENSION>(d.info.image_width, 0x7FFFFFFF)),
                          static_cast<int>(std::min<JDIMENSION>(d.info.image_height, 0x7FFFFFFF)));
    return r;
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

// The EXIF orientation among the markers the header kept (1, upright, when there is none). The
// saved markers go with libjpeg's picture memory when the decode finishes, so this is read first.
int SavedOrientation(const jpeg_decompress_struct& info)
{
    QByteArray exif;
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1)
            exif.append(reinterpret_cast<const char*>(m->data), static_cast<qsizetype>(m->data_length));
    return ExifOrientation(exif);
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
