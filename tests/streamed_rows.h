#pragma once

// The rows that a streamed decode hands through a ring, read on another thread than the
// decoder's, as a conversion reads them.

#include "imaging/decoding.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstring>
#include <thread>

namespace zarvex::testing {

// Decoder is one of the readers' streamed decodes (Begin, Width, Height, ReadRowsInto). The
// picture the rows make, or null when the decode declines, at its start or later.
template <class Decoder>
QImage RowsStreamedFrom(const QByteArray& file)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    Decoder decode;
    RowRing ring;
    if (!decode.Begin(buffer) || !ring.Allocate(decode.Width(), decode.Height()))
        return {};
    bool read = false;
    std::thread decoder([&] { read = decode.ReadRowsInto(ring); });
    QImage rows(decode.Width(), decode.Height(), QImage::Format_RGB32);
    int y = 0;
    for (; y < decode.Height(); ++y) {
        const std::uint32_t* row = ring.Row(y);
        if (row == nullptr)
            break;
        std::memcpy(rows.scanLine(y), row, static_cast<std::size_t>(decode.Width()) * 4);
    }
    ring.Abandon();
    decoder.join();
    return read && y == decode.Height() ? rows : QImage();
}

} // namespace zarvex::testing
