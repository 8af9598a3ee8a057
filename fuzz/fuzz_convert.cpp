// Arbitrary bytes through the whole path a picture takes: decode, conversion with a palette and
// a dither mode chosen by the input, and the 8-bit BMP encoder.

#include "conversion/conversion_job.h"
#include "imaging/bmp_writer.h"
#include "imaging/encode.h"
#include "imaging/fast_png.h"
#include "imaging/image.h"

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
    const QImage fast = zarvex::DecodeCommonPng(buffer);
    if (fast.isNull())
        return;
    buffer.seek(0);
    QImageReader reader(&buffer, "png");
    const QImage qt = zarvex::ToOpaqueRgb32(reader.read());
    if (qt.size() != fast.size() || qt.format() != fast.format())
        __builtin_trap();
    for (int y = 0; y < qt.height(); ++y)
        if (std::memcmp(qt.constScanLine(y), fast.constScanLine(y), static_cast<std::size_t>(qt.width()) * 4) != 0)
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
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
