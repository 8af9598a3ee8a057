#pragma once

// What the JPEG reader learns from a file's markers without decoding it: the scans the file
// holds, counted ahead of libjpeg, and the EXIF orientation its APP1 segments give.

#include "jpeg_reader.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

namespace zarvex {

// The application segment that holds EXIF data (APP1).
inline constexpr int kJpegExifMarker = JPEG_APP0 + 1;

// The work a file's scans ask for: each scan is a pass over the blocks of its components.
struct ScanWork {
    int scans = 0;
    std::uint64_t blocks = 0; // of all scans together

    bool WithinBounds() const { return scans <= kMaxJpegScans && blocks <= kMostScanBlocks; }
};

// Walks the file's markers from the start-of-image marker at start as libjpeg reads them, without
// decoding: marker segments are skipped by their lengths, bytes between markers that are no
// marker are passed over, and entropy-coded data ends at the first 0xFF that is neither a stuffed
// zero nor a restart marker. Adds up the scans and the blocks that each scan's components hold
// (of the frame info describes), and stops once either is past its bound. Leaves the device where
// it was.
ScanWork CountScans(QIODevice& device, const jpeg_decompress_struct& info, qint64 start);

// The EXIF orientation (1 to 8) as Qt's JPEG reader takes it: from the APP1 segments' data one
// after another, which must start with the EXIF header, the first Orientation entry (a SHORT,
// one value) of the first ten image directories, each reached forwards only. 0 for none or
// anything malformed, where Qt keeps the picture as stored.
int ExifOrientation(const QByteArray& exif);

// The EXIF orientation among the APP1 markers that libjpeg saved while it read the header: 0 when
// there is none, which keeps the picture as stored as 1 does. The saved markers go with libjpeg's
// picture memory when the decode finishes, so this is read before.
int SavedOrientation(const jpeg_decompress_struct& info);

} // namespace zarvex
