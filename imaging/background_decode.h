#pragma once

#include "decode_result.h"
#include "fast_png.h"
#include "image.h"
#include "jpeg_reader.h"
#include "rows_ready.h"
#include "tiff_reader.h"

#include <QByteArray>
#include <QFile>
#include <QSize>

#include <optional>
#include <thread>

namespace zarvex {

// A picture file decoded while its rows are already being used, so that a conversion at the
// picture's own size need not wait for the whole file: a JPEG of one scan, stored upright, is
// begun by Start (its header read and checked, its memory set aside) and its rows are decoded on
// a thread of their own, counted by Rows() as they are written. Every other picture, and any
// when no thread can be started, is decoded whole by Start. Either way the picture and every
// refusal are those of Image::DecodeNative, only split between Start and Finish.
class BackgroundDecode {
public:
    BackgroundDecode() = default;
    ~BackgroundDecode(); // waits for the rows
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;

    // Decodes the file at path (the bytes the file system holds) into picture, or begins to.
    // A refusal found here leaves picture empty.
    [[nodiscard]] DecodeResult Start(const QByteArray& path, Image& picture);
    // The rows of picture written so far, when Start left them to the thread; null when Start
    // decoded the picture whole.
    const RowsReady* Rows() const { return thread_.joinable() ? &ready_ : nullptr; }
    // Waits for the rows and gives the rest of the decode's result (Ok when Start decoded the
    // picture whole). On a refusal, picture is released: its rows are not all the file's.
    [[nodiscard]] DecodeResult Finish(Image& picture);

private:
    DecodeResult ReadRowsHere(Image& picture);
    void Close();

    int fd_ = -1;
    QFile file_;
    std::optional<JpegDecode> jpeg_;
    RowsReady ready_;
    DecodeResult result_; // the thread's
    std::thread thread_;
};

// A picture file whose rows are handed on as they are decoded, through a ring of a few dozen
// rows, to a conversion at the picture's own size: no picture of that size is held. Start takes
// a regular file of the size asked for that is a JPEG of one scan, stored upright, a PNG the
// fast reader takes (not interlaced; without alpha when alpha is needed) or a TIFF of one sample
// a pixel in strips (grey or colour-mapped, upright), and begins decoding it
// on a thread of its own; it declines every other file, every file its decoder refuses before
// the first row, and any when no thread can be started, all of which are for BackgroundDecode (it
// reads nothing from anything but a regular file). A JPEG refused after the first rows is refused
// as BackgroundDecode would refuse it; a PNG or TIFF its reader declines after its first rows is
// Declined(), to be read with BackgroundDecode after all.
class StreamedDecode {
public:
    StreamedDecode() = default;
    ~StreamedDecode(); // stops handing rows on and waits for the decoder
    StreamedDecode(const StreamedDecode&) = delete;
    StreamedDecode& operator=(const StreamedDecode&) = delete;

    // Begins on the file at path (the bytes the file system holds) when it is to be streamed and
    // is of size, or of any size when size is empty; false when declined.
    [[nodiscard]] bool Start(const QByteArray& path, QSize size, bool needsAlpha = false);
    // The picture's rows, for the one reader, from a successful Start until Finish.
    RowRing& Rows() { return ring_; }
    int Width() const { return ring_.Width(); }
    int Height() const { return ring_.Height(); }
    // Once the reader is done with the rows (all of them or not): lets the decoder read the rest
    // of the file without handing rows on, waits for it and gives its result.
    [[nodiscard]] DecodeResult Finish();
    // After Finish: whether the file was declined after its rows began; its conversion is then
    // not to be used, and the file is to be read whole.
    bool Declined() const { return declined_; }

private:
    bool Begin(QSize size, bool needsAlpha);
    void Close();

    int fd_ = -1;
    QFile file_;
    std::optional<JpegDecode> jpeg_;
    std::optional<StreamedPng> png_;
    std::optional<StreamedTiff> tiff_;
    bool declined_ = false; // the thread's
    RowRing ring_;
    DecodeResult result_; // the thread's
    std::thread thread_;
};

} // namespace zarvex
