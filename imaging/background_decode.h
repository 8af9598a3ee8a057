#pragma once

#include "decode_result.h"
#include "image.h"
#include "jpeg_reader.h"
#include "rows_ready.h"

#include <QByteArray>
#include <QFile>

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

} // namespace zarvex
