#pragma once

#include "decode_result.h"

#include <QIODevice>
#include <QImage>

#include <optional>

namespace zarvex {

// Reads the BMPs whose pixels are palette indices and whose data may leave pixels unwritten:
// run-length data (RLE8, RLE4), which may stop early, jump past the end or never end, and the
// old headers (the 12-byte OS/2 one and the other sizes read like it), whose palette's length is
// a guess, so that the rows may start past where they should and stop short. Every pixel that
// the data does not reach is black; every other one is what Qt's BMP reader gives, byte for byte.
// The picture is decoded straight into 32 bits, so a tall picture costs its 32-bit pixels and
// nothing besides.
//
// Every other BMP (and anything that is no BMP) is declined with nullopt, the device back where
// it was, for Qt's reader. The device, open and not sequential, is read from its current
// position. On Ok, picture is Format_RGB32.
std::optional<DecodeResult> DecodeIndexedBmp(QIODevice& device, QImage& picture);

} // namespace zarvex
