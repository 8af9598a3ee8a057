// Arbitrary bytes through the whole path a picture takes: decode, conversion with a palette and
// a dither mode chosen by the input, and the 8-bit BMP encoder.

#include "conversion/conversion_job.h"
#include "imaging/write/bmp_writer.h"
#include "imaging/encode.h"
#include "imaging/read/fast_png.h"
#include "imaging/image.h"
#include "imaging/qt/qt_pictures.h"
#include "imaging/png/png_format.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A PNG that the fast reader accepts must decode to exactly what Qt's reader makes of it.
void CheckFastPngAgainstQt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const zarvex::Raster fast = zarvex::DecodeCommonPng(buffer);
    // Beyond the longest side that Qt's reader takes, the fast reader reads on purpose what Qt's
    // refuses: there the two cannot be compared.
    if (fast.IsNull() || fast.Width() > zarvex::kLongestSideForQtsPngReader ||
        fast.Height() > zarvex::kLongestSideForQtsPngReader)
        return;
    buffer.seek(0);
    QImageReader reader(&buffer, "png");
    const QImage qt = zarvex::ToOpaqueRgb32(reader.read());
    if (qt.width() != fast.Width() || qt.height() != fast.Height() || qt.format() != QImage::Format_RGB32)
        __builtin_trap();
    for (int y = 0; y < qt.height(); ++y)
        if (std::memcmp(qt.constScanLine(y), fast.Row(y), static_cast<std::size_t>(qt.width()) * 4) != 0)
            __builtin_trap();
}

// Whether the picture's header claims more pixels than that. Such pictures are not decoded here:
// under this build's instrumentation a few bytes claiming a picture at the pixel limit (an RLE
// BMP of 64 x 4194304, say) take longer to decode than the fuzzer's time-out and more memory
// than its limit, in code that a picture of a few megapixels runs through as well. Their decoding
// is timed and measured in a release build by the hostile set's bounds mode, and run under the
// sanitizers by the hostile set's tests.
bool ClaimsMoreThan(const QByteArray& bytes, std::int64_t pixels)
{
    // A PNG's size is read from its header chunk here: Qt's reader would first read the chunks
    // before the pixels, and allocate what they claim, which the image layer checks beforehand.
    const auto* head = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (bytes.startsWith(QByteArrayView(zarvex::kPngSignature, 8)))
        return bytes.size() >= 24 &&
               std::uint64_t{zarvex::ReadPngU32(head + 16)} * zarvex::ReadPngU32(head + 20) > std::uint64_t(pixels);
    // A drawing (SVG text, or gzip of it) is not asked for its size here: Qt's reader parses all
    // of it for that, and lays out its text, which aborts without a GUI application. The image
    // layer checks a drawing's size and cost itself before that reader sees it.
    const QByteArray start = bytes.left(256).trimmed();
    if (bytes.startsWith("\x1f\x8b") || start.startsWith('<'))
        return false;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize claimed = reader.size();
    return claimed.isValid() && std::int64_t{claimed.width()} * claimed.height() > pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (ClaimsMoreThan(bytes, std::int64_t{1} << 24))
        return 0;
    CheckFastPngAgainstQt(bytes);
    zarvex::SourceImage source;
    if (source.DecodeData(bytes) != zarvex::DecodeStatus::Ok)
        return 0;
    // Larger pictures are decoded but not converted: under this build's instrumentation their
    // scaled copy alone takes seconds over several threads, and a run must stay well inside the
    // fuzzer's time-out. Their conversion is timed in a release build by the hostile set's bounds.
    if (std::int64_t{source.Width()} * source.Height() > std::int64_t{1} << 20)
        return 0;

    // Small targets keep each run quick: the picture's own size when it is small, else 64 x 48.
    const bool small = std::int64_t{source.Width()} * source.Height() <= 256 * 256;
    const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
    zarvex::ConversionJob job;
    job.settings.source = &source;
    job.settings.width = small ? source.Width() : 64;
    job.settings.height = small ? source.Height() : 48;
    job.settings.paletteMode = static_cast<zarvex::PaletteMode>(pick % 3);
    job.settings.ditherMode = static_cast<zarvex::DitherMode>((pick / 3) % 3);
    if (zarvex::RunConversion(job) != zarvex::ConversionStatus::Ok)
        return 0;
    const QByteArray bmp = zarvex::EncodeBmp8(job.indexedImage);
    if (bmp.isEmpty())
        __builtin_trap(); // a converted image always fits a BMP
    return 0;
}
