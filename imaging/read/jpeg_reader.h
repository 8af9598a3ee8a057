#pragma once

#include "imaging/decode_result.h"
#include "imaging/image_limits.h"
#include "imaging/raster.h"

#include <QIODevice>

#include <cstdint>
#include <memory>

namespace zarvex {

// The most scans a progressive JPEG may have. Encoders write far fewer: cameras and the web's
// progressive files about 10 (libjpeg's standard script for colour pictures has 10, for grey
// ones 6), libjpeg's script for CMYK 18, optimisers that search for a better script 10 to 20,
// Photoshop 3 to 5. Every scan is a pass over the whole picture's coefficients, so a file of
// thousands of tiny scans costs minutes without being a bigger picture. 32 leaves room above
// every script we know of; at the largest sizes kMostScanBlocks bounds the scans' work first.
inline constexpr int kMaxJpegScans = 32;

// The most blocks of 8 x 8 coefficients that the scans of one file may pass over together: each
// scan is a pass over every block of its components, so a file of few scans over a large
// picture costs as much as one of many. Sixteen passes over a 16384 x 16384 greyscale picture:
// libjpeg's standard script takes eight at that size in 4:2:0 colour (its DC scans pass over
// every component, its AC scans over one each) and six in grey. A file of 32 scans that each
// pass over the luma of a 16384 x 16384 picture asks for four times as much: it took 2 s here
// even with empty blocks, where its data was all there.
inline constexpr std::uint64_t kMostScanBlocks = std::uint64_t{16} * (16384 / 8) * (16384 / 8);

// True when the data the device holds from its current position starts like a JPEG: FF D8, the
// start-of-image marker. What follows it is the decoder's to judge.
bool LooksLikeJpeg(QIODevice& device);

// Reads a JPEG from the device's current position with libjpeg-turbo, straight into a picture
// of 32-bit pixels (0xFFRRGGBB) turned upright as its EXIF orientation says: the same pixels Qt's JPEG reader
// gives with its default settings and auto-transform, greyscale and (Adobe) CMYK included. The
// rows are turned as they are decoded, so a turned picture takes no more memory than an upright one.
//
// Refused, leaving out null: a frame larger than kMaxImagePixels (TooLarge, before anything is
// allocated), more than kMaxJpegScans scans or scans over more than kMostScanBlocks blocks
// together (TooManyScans, before the coefficients are allocated where the device can be walked
// ahead, else once the scan that passes a bound begins), a file too short to hold the picture
// its frame claims or whose data ends before the picture does (Damaged: libjpeg would finish
// such a picture with grey), a progressive file that ends before its progression does (cut
// between two scans), arithmetic-coded data that ends early or is broken (Damaged), any error
// of libjpeg's (Damaged), memory that cannot be had (OutOfMemory). libjpeg's other warnings,
// such as stray bytes between markers, are harmless and the picture is kept.
[[nodiscard]] DecodeResult DecodeJpeg(QIODevice& device, Raster& out);

class RowsReady;
class RowRing;

// DecodeJpeg in two steps, so that the rows may be decoded on another thread while a reader
// already uses those written: Begin reads and checks all that comes before the rows and sets the
// picture's memory aside, ReadRows decodes the rows into it from the top. A file of several scans
// is read whole by Begin, as libjpeg reads it before its first row.
class JpegDecode {
public:
    JpegDecode();
    ~JpegDecode();
    JpegDecode(const JpegDecode&) = delete;
    JpegDecode& operator=(const JpegDecode&) = delete;

    // Every refusal of DecodeJpeg's that comes before the first row. Reads from device from its
    // current position, here and in ReadRows: it must stay open and unused meanwhile.
    [[nodiscard]] DecodeResult Begin(QIODevice& device);
    // Whether the rows are written from the top, each once, into the very picture ReadRows hands
    // over: a file of one scan, stored upright. After a successful Begin.
    bool RowsInOrder() const;
    // The picture the rows are being written into (32-bit pixels, sharing its memory), from a
    // successful Begin until ReadRows ends; null otherwise. Only to be read, and of a row only
    // once it is written.
    const Raster& Picture() const;
    // Decodes the rows, telling ready (when given) of each one written and of a failure; once after
    // a successful Begin. Then out is DecodeJpeg's picture, or null with DecodeJpeg's refusal.
    [[nodiscard]] DecodeResult ReadRows(Raster& out, RowsReady* ready = nullptr);

    // Begin for rows handed on through a ring instead of written into a picture, so that no
    // picture's memory is set aside. Only a file of one scan, stored upright, is begun so; false
    // for any other and for every refusal, which Begin then gives as DecodeJpeg does.
    [[nodiscard]] bool BeginStreamed(QIODevice& device);
    // The picture's size, after a successful BeginStreamed (or Begin).
    int Width() const;
    int Height() const;
    // Decodes the rows into ring, which must be allocated for the picture's size, from the top,
    // each once; once after a successful BeginStreamed. On a refusal (DecodeJpeg's), the ring is
    // told that no more rows will come.
    [[nodiscard]] DecodeResult ReadRowsInto(RowRing& ring);

private:
    DecodeResult BeginRows(QIODevice& device, bool streamed);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace zarvex
