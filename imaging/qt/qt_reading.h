#pragma once

#include "imaging/decode_result.h"

class QIODevice;

namespace zarvex {

class Image;

// The picture on device read with Qt's readers into picture, within the image layer's limits and
// with its checks for data cut short: a PNG that our own reader declines from its first byte,
// and any picture that no reader of our own takes, from where the device stands.
DecodeResult ReadWithQtReaders(QIODevice& device, bool keepAlpha, Image& picture);

} // namespace zarvex
