#pragma once

#include "imaging/indexed_image.h"
#include "imaging/save_result.h"

#include <QByteArray>

namespace zarvex {

// The PNG of an image, or why there is none: EmptyImage, TooLarge (the image cannot be
// described in the format or addressed in memory) or OutOfMemory (the buffers to encode it could
// not be had). The bytes are empty unless the status is Ok.
struct EncodedPng {
    SaveStatus status = SaveStatus::Ok;
    QByteArray bytes = {};
};

// An 8-bit indexed PNG (colour type 3): a PLTE chunk of all 256 colour-table entries in table
// order, no transparency, and the pixel indices as the image's pixel values, top row first.
EncodedPng EncodeIndexedPngFile(const IndexedImage& image);

// The same bytes, empty for any failure.
QByteArray EncodeIndexedPng(const IndexedImage& image);

} // namespace zarvex
