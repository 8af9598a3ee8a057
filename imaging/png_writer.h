#pragma once

#include "indexed_image.h"

#include <QByteArray>

namespace zarvex {

// An 8-bit indexed PNG (colour type 3): a PLTE chunk of all 256 colour-table entries in table
// order, no transparency, and the pixel indices as the image's pixel values, top row first.
// Empty when the image is empty or too large to encode.
QByteArray EncodeIndexedPng(const IndexedImage& image);

} // namespace zarvex
