#pragma once

#include "imaging/decode_result.h"
#include "imaging/decoding.h"
#include "fast_png.h"
#include "imaging/image.h"
#include "jpeg_reader.h"
#include "tiff_reader.h"

#include <QByteArray>
#include <QFile>
#include <QSize>

#include <optional>
#include <thread>

namespace zarvex {

// The work of the decodes of decoding.h, with their readers' state, which only the image layer
// sees.

// BackgroundDecode's work: each public member does what BackgroundDecode's does.
class BackgroundDecode::Work {
public:
    Work() = default;
    ~Work(); // waits for the rows
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    [[nodiscard]] DecodeResult Start(const QByteArray& path, Image& picture);
    const RowsReady* Rows() const { return thread_.joinable() ? &ready_ : nullptr; }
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

// StreamedDecode's work: each public member does what StreamedDecode's does.
class StreamedDecode::Work {
public:
    Work() = default;
    ~Work(); // stops handing rows on and waits for the decoder
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    [[nodiscard]] bool Start(const QByteArray& path, QSize size, bool needsAlpha = false);
    RowRing& Rows() { return ring_; }
    int Width() const { return ring_.Width(); }
    int Height() const { return ring_.Height(); }
    [[nodiscard]] DecodeResult Finish();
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
