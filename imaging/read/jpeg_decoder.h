#pragma once

// One decode's libjpeg state, for the JPEG reader's steps: the device read through a source of
// our own, libjpeg's errors and warnings turned into the reader's refusals, and the scans watched
// as libjpeg begins them (their count and work, their progression, an arithmetic-coded scan's
// data that ends early).

#include "imaging/decode_result.h"
#include "jpeg_markers.h"

#include <QIODevice>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zarvex {

class RowsReady;
class RowRing;

namespace jpeg {

// The bytes each read from the device fills libjpeg's input with.
inline constexpr std::size_t kInputChunk = 64 * 1024;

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

// Gives back libjpeg's memory and the strip, then the decoder itself. The picture's memory is the
// picture's.
struct DecoderDeleter {
    void operator()(Decoder* d) const;
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

// A decoder that reads device through our source and reports through our error handlers.
DecoderPtr NewDecoder(QIODevice& device);

// Runs one step of the decode; false when libjpeg gave up on it (Decoder::status says why).
// Only plain data lives in the steps, so libjpeg's longjmp out of them skips no destructor.
bool Run(Decoder& d, void (*step)(Decoder&));

// The result of a step that libjpeg gave up on, or that we stopped: Damaged unless the decoder
// knows better, with the claimed size of a picture over the limit.
DecodeResult FailureOf(const Decoder& d);

} // namespace jpeg

} // namespace zarvex
