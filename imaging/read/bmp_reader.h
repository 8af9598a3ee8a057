#pragma once

#include "imaging/decode_result.h"

#include <QIODevice>
#include "imaging/raster.h"

#include <optional>

namespace zarvex {

// Reads the BMPs whose pixels are palette indices (1, 4 or 8 bits, run-length or not), which Qt's
// reader decodes into a picture of 8 or 1 bits with rows padded to 4 bytes: a tall one would cost
// that picture and its 32-bit copy. Here the picture is decoded straight into 32 bits and costs
// nothing besides. Some of these files leave pixels unwritten: run-length data (RLE8, RLE4) may
// stop early, jump past the end or never end, and a palette may run over where the header says
// the rows start (the old 12-byte OS/2 header does not say how long its palette is), so that the
// rows stop short. Every pixel the data does not reach is black; every other one is what Qt's BMP
// reader gives, byte for byte. Uncompressed rows that do not all lie within the file, from where
// the header says they start, are refused as Damaged.
//
// Every other BMP (and anything that is no BMP) is declined with nullopt, the device back where
// it was, for Qt's reader. The device, open and not sequential, is read from its current
// position. On Ok, picture holds 32-bit pixels (0xFFRRGGBB).
std::optional<DecodeResult> DecodeIndexedBmp(QIODevice& device, Raster& picture);

} // namespace zarvex
