// Speed of the conversion core: RunConversion on a made-up photograph for each palette and dither
// mode at three sizes, the nearest-entry search on its own, and the editor's preview of a large
// picture. Each picture is made at the target size (the command line's "--size original"), so the
// scaled copy is the exact, shared one and what is timed is the mapping and the dithering.
//
// time_per_px is wall time per target pixel (or per looked-up colour), shown as e.g. "17.4ns" and
// stored in seconds in --benchmark_format=json; px_per_s is its inverse. Lower time is better.

#include "photo_picture.h"

#include "conversion/conversion_job.h"
#include "conversion/nearest.h"
#include "conversion/palette.h"
#include "imaging/decoding.h"
#include "imaging/write/bmp_writer.h"
#include "imaging/encode.h"
#include "imaging/write/png_writer.h"
#include "imaging/qt/qt_bridge.h"
#include "imaging/scale/smooth_scale.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using zarvex::DitherMode;
using zarvex::PaletteMode;

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{320, 240}, {1000, 1000}, {4000, 3000}};
constexpr std::pair<PaletteMode, const char*> kPalettes[] = {
    {PaletteMode::Tavo2, "tavo2"}, {PaletteMode::Vga, "vga"}, {PaletteMode::Tv, "tv"}};
constexpr std::pair<DitherMode, const char*> kDithers[] = {
    {DitherMode::None, "none"}, {DitherMode::FloydSteinberg, "floyd-steinberg"}, {DitherMode::Sierra24A, "sierra-2-4a"}};

// One source picture per size, made on first use and kept for the whole run, so that making it
// is never timed.
const zarvex::SourceImage& PictureOfSize(int width, int height)
{
    static std::map<std::pair<int, int>, zarvex::SourceImage> pictures;
    auto it = pictures.find({width, height});
    if (it == pictures.end())
        it = pictures.emplace(std::pair{width, height}, zarvex::ImageFromQImage(zarvex::bench::MakePhotoLikePicture(width, height)))
                 .first;
    return it->second;
}

// Time divided by count * iterations, in seconds (the console shows it as ns).
benchmark::Counter TimePer(double count)
{
    return benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void RunConversionBench(benchmark::State& state, PaletteMode palette, DitherMode dither, Size size)
{
    const zarvex::SourceImage& source = PictureOfSize(size.width, size.height);
    if (source.IsNull()) {
        state.SkipWithError("the picture could not be made");
        return;
    }
    zarvex::ConversionJob job;
    job.settings.source = &source;
    job.settings.width = size.width;
    job.settings.height = size.height;
    job.settings.ditherMode = dither;
    job.settings.paletteMode = palette;
    for (auto _ : state) {
        const zarvex::ConversionStatus status = zarvex::RunConversion(job);
        if (status != zarvex::ConversionStatus::Ok) {
            state.SkipWithError("RunConversion failed");
            return;
        }
        benchmark::DoNotOptimize(job.indexedImage.TopRow());
        benchmark::ClobberMemory();
    }
    const double pixels = static_cast<double>(size.width) * size.height;
    state.counters["time_per_px"] = TimePer(pixels);
    state.counters["px_per_s"] = benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate);
}

// The colours of a photograph, in its order: what a conversion asks the search for.
const std::vector<zarvex::ColorRef>& SearchColours()
{
    static const std::vector<zarvex::ColorRef> colours = [] {
        const zarvex::SourceImage& picture = PictureOfSize(1000, 1000);
        std::vector<zarvex::ColorRef> out;
        out.reserve(1 << 16);
        // 64 rows spread over the picture, 1024 pixels of each.
        for (int r = 0; r < 64; ++r) {
            const std::uint32_t* row = picture.Row(r * picture.Height() / 64);
            for (int x = 0; x < 1000 && out.size() < static_cast<std::size_t>((r + 1) * 1024); ++x)
                out.push_back(zarvex::ColorRefFromRgb32(row[x]));
            while (out.size() < static_cast<std::size_t>((r + 1) * 1024))
                out.push_back(out[out.size() - 1000]);
        }
        return out;
    }();
    return colours;
}

// The same colours as one row of 32-bit pixels, and room for its indices: kept for the whole run,
// like the pictures, so that no benchmark leaves the heap changed for the next.
const std::vector<std::uint32_t>& SearchRow()
{
    static const std::vector<std::uint32_t> row = [] {
        std::vector<std::uint32_t> out;
        for (zarvex::ColorRef c : SearchColours())
            out.push_back(static_cast<std::uint32_t>(zarvex::RedOf(c) << 16 | zarvex::GreenOf(c) << 8 | zarvex::BlueOf(c)));
        return out;
    }();
    return row;
}

std::vector<std::uint8_t>& IndexRow()
{
    static std::vector<std::uint8_t> out(SearchRow().size());
    return out;
}

// The matcher as the conversion runs it, a row at a time.
void NearestMatcherBench(benchmark::State& state, PaletteMode mode)
{
    zarvex::Palette palette{};
    zarvex::BuildPalette(mode, palette);
    const std::vector<zarvex::ColorRef>& colours = SearchColours();
    const std::vector<std::uint32_t>& row = SearchRow();
    std::vector<std::uint8_t>& out = IndexRow();
    zarvex::PaletteMatcher matcher(palette); // built once per conversion; its cells fill on first use
    for (auto _ : state) {
        matcher.MapRow(row.data(), out.data(), static_cast<int>(row.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(colours.size()));
}

void NearestPlainScanBench(benchmark::State& state, PaletteMode mode)
{
    zarvex::Palette palette{};
    zarvex::BuildPalette(mode, palette);
    const std::vector<zarvex::ColorRef>& colours = SearchColours();
    for (auto _ : state) {
        unsigned sum = 0;
        for (zarvex::ColorRef c : colours)
            sum += zarvex::FindNearestPaletteIndex(c, palette);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(colours.size()));
}

// Building the matcher and converting one 320 x 240 picture's worth of colours: what a small
// conversion pays for the search, cell filling included.
void NearestMatcherColdBench(benchmark::State& state, PaletteMode mode)
{
    zarvex::Palette palette{};
    zarvex::BuildPalette(mode, palette);
    const zarvex::SourceImage& picture = PictureOfSize(320, 240);
    std::vector<std::uint8_t>& out = IndexRow();
    for (auto _ : state) {
        zarvex::PaletteMatcher matcher(palette);
        for (int y = 0; y < picture.Height(); ++y) {
            matcher.MapRow(picture.Row(y), out.data(), picture.Width());
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["time_per_px"] = TimePer(320.0 * 240.0);
}

// The editor's preview of a picture at its own size with Floyd-Steinberg: the conversion, the
// upright display copy and its turning into the 32-bit format that is painted. Decoding is not
// included; no widget is made.
void PreviewBench(benchmark::State& state, Size size, bool withConversion)
{
    const zarvex::SourceImage& source = PictureOfSize(size.width, size.height);
    zarvex::ConversionJob job;
    job.settings.source = &source;
    job.settings.width = size.width;
    job.settings.height = size.height;
    job.settings.ditherMode = DitherMode::FloydSteinberg;
    job.settings.paletteMode = PaletteMode::Tavo2;
    if (!withConversion && zarvex::RunConversion(job) != zarvex::ConversionStatus::Ok) {
        state.SkipWithError("RunConversion failed");
        return;
    }
    for (auto _ : state) {
        if (withConversion && zarvex::RunConversion(job) != zarvex::ConversionStatus::Ok) {
            state.SkipWithError("RunConversion failed");
            return;
        }
        const QImage shown = ToQImage(job.indexedImage).convertToFormat(QImage::Format_ARGB32);
        if (shown.isNull()) {
            state.SkipWithError("the display copy could not be made");
            return;
        }
        benchmark::DoNotOptimize(shown.constBits());
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(size.width) * size.height);
}

// The steps of the command line's job around the conversion, so that its whole time can be
// split: decoding the picture file (from memory, so no disk is timed) and making the BMP's bytes.
QByteArray EncodedPicture(Size size, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ToQImage(PictureOfSize(size.width, size.height)).save(&buffer, format, format[0] == 'J' ? 90 : -1);
    return bytes;
}

void DecodeBench(benchmark::State& state, Size size, const char* format)
{
    const QByteArray bytes = EncodedPicture(size, format);
    for (auto _ : state) {
        zarvex::SourceImage picture;
        if (picture.DecodeData(bytes) != zarvex::DecodeStatus::Ok) {
            state.SkipWithError("the picture could not be decoded");
            return;
        }
        benchmark::DoNotOptimize(picture.Row(0));
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(size.width) * size.height);
}

// Image::Decode of a file given on the command line (--decode-file=PATH), as the command line
// reads its inputs: for comparing the decoders with other programs on the very same file.
void DecodeFileBench(benchmark::State& state, const QString& path)
{
    for (auto _ : state) {
        zarvex::SourceImage picture;
        if (picture.Decode(path) != zarvex::DecodeStatus::Ok) {
            state.SkipWithError("the file could not be decoded");
            return;
        }
        benchmark::DoNotOptimize(picture.Row(0));
        state.counters["time_per_px"] = TimePer(static_cast<double>(picture.Width()) * picture.Height());
    }
}

// RunConversion at its own size with Floyd-Steinberg of a file's picture, decoded once
// beforehand (--decode-file=PATH): the pass on the very picture that the command line converts,
// so that the pass's time in the whole process can be set against its time here.
void ConvertFileBench(benchmark::State& state, const QString& path, PaletteMode palette)
{
    zarvex::SourceImage source;
    if (source.Decode(path) != zarvex::DecodeStatus::Ok) {
        state.SkipWithError("the file could not be decoded");
        return;
    }
    zarvex::ConversionJob job;
    job.settings.source = &source;
    job.settings.width = source.Width();
    job.settings.height = source.Height();
    job.settings.ditherMode = DitherMode::FloydSteinberg;
    job.settings.paletteMode = palette;
    for (auto _ : state) {
        if (zarvex::RunConversion(job) != zarvex::ConversionStatus::Ok) {
            state.SkipWithError("RunConversion failed");
            return;
        }
        benchmark::DoNotOptimize(job.indexedImage.TopRow());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(source.Width()) * source.Height());
}

// The command line's job at the picture's own size from a file (in the page cache), up to the
// 8-bit image: its rows streamed from the decoder to the conversion, or (whole) the picture
// decoded as when it is not streamed, its rows converted as they are written.
void FileJobBench(benchmark::State& state, Size size, const char* format, bool streamed)
{
    QTemporaryFile file;
    const QByteArray bytes = EncodedPicture(size, format);
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush()) {
        state.SkipWithError("the picture file could not be written");
        return;
    }
    const QByteArray path = QFile::encodeName(file.fileName());
    for (auto _ : state) {
        zarvex::ConversionJob job;
        job.settings.width = size.width;
        job.settings.height = size.height;
        job.settings.ditherMode = DitherMode::FloydSteinberg;
        job.settings.paletteMode = PaletteMode::Vga;
        bool ok = false;
        if (streamed) {
            zarvex::StreamedDecode decode;
            if (!decode.Start(path, QSize(size.width, size.height))) {
                state.SkipWithError("the file was not streamed");
                return;
            }
            job.settings.streamedRows = &decode.Rows();
            ok = zarvex::RunConversion(job) == zarvex::ConversionStatus::Ok && decode.Finish().ok() && !decode.Declined();
        } else {
            zarvex::SourceImage source;
            zarvex::BackgroundDecode decode;
            if (!decode.Start(path, source).ok()) {
                state.SkipWithError("the file could not be decoded");
                return;
            }
            job.settings.source = &source;
            job.settings.sourceRows = decode.Rows();
            ok = zarvex::RunConversion(job) == zarvex::ConversionStatus::Ok && decode.Finish(source).ok();
        }
        if (!ok) {
            state.SkipWithError("the job failed");
            return;
        }
        benchmark::DoNotOptimize(job.indexedImage.TopRow());
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(size.width) * size.height);
}

// The photograph of that size converted at its own size, to be encoded; false (the benchmark
// skipped with the reason) when the conversion fails.
bool ConvertForEncoding(benchmark::State& state, Size size, PaletteMode palette, DitherMode dither,
                        zarvex::ConversionJob& job)
{
    const zarvex::SourceImage& source = PictureOfSize(size.width, size.height);
    job.settings.source = &source;
    job.settings.width = size.width;
    job.settings.height = size.height;
    job.settings.ditherMode = dither;
    job.settings.paletteMode = palette;
    if (zarvex::RunConversion(job) == zarvex::ConversionStatus::Ok)
        return true;
    state.SkipWithError("RunConversion failed");
    return false;
}

void EncodeBmpBench(benchmark::State& state, Size size)
{
    zarvex::ConversionJob job;
    if (!ConvertForEncoding(state, size, job.settings.paletteMode, job.settings.ditherMode, job))
        return;
    for (auto _ : state) {
        const QByteArray bmp = zarvex::EncodeBmp8(job.indexedImage);
        benchmark::DoNotOptimize(bmp.constData());
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(size.width) * size.height);
}

// The PNG of a dithered conversion (tavo2, Floyd-Steinberg): the compression of its rows, in
// pieces on the free cores for a large picture. The stream's length is a counter.
void EncodePngBench(benchmark::State& state, Size size)
{
    zarvex::ConversionJob job;
    if (!ConvertForEncoding(state, size, PaletteMode::Tavo2, DitherMode::FloydSteinberg, job))
        return;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const zarvex::EncodedPng png = zarvex::EncodeIndexedPngFile(job.indexedImage);
        bytes = png.bytes.size();
        benchmark::DoNotOptimize(png.bytes.constData());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}

// The smooth scaled copy the conversion makes, against Qt's QImage::scaled, whose bytes it gives
// without waiting on Qt's thread pool.
void ScaleBench(benchmark::State& state, Size from, Size to, bool qt)
{
    const zarvex::SourceImage& picture = PictureOfSize(from.width, from.height);
    const QImage source = ToQImage(picture);
    for (auto _ : state) {
        const QImage byQt =
            qt ? source.scaled(to.width, to.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) : QImage();
        const zarvex::Raster ours = qt ? zarvex::Raster() : zarvex::SmoothScaleRgb32(picture.Pixels(), to.width, to.height);
        if (qt ? byQt.isNull() : ours.IsNull()) {
            state.SkipWithError("the scaled copy could not be made");
            return;
        }
        benchmark::DoNotOptimize(qt ? byQt.constBits() : ours.Bits());
    }
    state.counters["time_per_px"] = TimePer(static_cast<double>(from.width) * from.height);
}

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

void RegisterAll()
{
    for (const Size size : kSizes)
        for (const auto& [palette, paletteName] : kPalettes)
            for (const auto& [dither, ditherName] : kDithers)
                benchmark::RegisterBenchmark(
                    ("RunConversion/" + SizeName(size) + "/" + paletteName + "/" + ditherName).c_str(),
                    [palette = palette, dither = dither, size](benchmark::State& st) {
                        RunConversionBench(st, palette, dither, size);
                    })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();

    for (const auto& [palette, paletteName] : kPalettes) {
        benchmark::RegisterBenchmark((std::string("Nearest/PaletteMatcher/") + paletteName).c_str(),
                                     [palette = palette](benchmark::State& st) { NearestMatcherBench(st, palette); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Nearest/FindNearestPaletteIndex/") + paletteName).c_str(),
                                     [palette = palette](benchmark::State& st) { NearestPlainScanBench(st, palette); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Nearest/PaletteMatcherBuiltPer320x240/") + paletteName).c_str(),
                                     [palette = palette](benchmark::State& st) { NearestMatcherColdBench(st, palette); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    }

    for (const Size size : {Size{640, 480}, Size{4000, 3000}}) {
        for (const char* format : {"PNG", "JPEG"})
            benchmark::RegisterBenchmark(("Decode/" + SizeName(size) + "/" + format).c_str(),
                                         [size, format](benchmark::State& st) { DecodeBench(st, size, format); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const char* format : {"PNG", "JPEG"})
            for (const bool streamed : {true, false})
                benchmark::RegisterBenchmark(("FileJob/" + SizeName(size) + "/" + format + "/vga/floyd-steinberg/" +
                                              (streamed ? "streamed" : "whole"))
                                                 .c_str(),
                                             [size, format, streamed](benchmark::State& st) {
                                                 FileJobBench(st, size, format, streamed);
                                             })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        benchmark::RegisterBenchmark(("EncodeBmp8/" + SizeName(size)).c_str(),
                                     [size](benchmark::State& st) { EncodeBmpBench(st, size); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("EncodeIndexedPng/" + SizeName(size) + "/tavo2/floyd-steinberg").c_str(),
                                     [size](benchmark::State& st) { EncodePngBench(st, size); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }

    const std::pair<Size, Size> kScalings[] = {{{4000, 3000}, {160, 120}}, {{4000, 3000}, {320, 240}},
                                                {{640, 480}, {160, 120}},  {{160, 120}, {1000, 750}}};
    for (const auto& [from, to] : kScalings)
        for (const bool qt : {false, true})
            benchmark::RegisterBenchmark(("ScaledCopy/" + SizeName(from) + "/to/" + SizeName(to) + (qt ? "/qt" : "/ours")).c_str(),
                                         [from = from, to = to, qt](benchmark::State& st) { ScaleBench(st, from, to, qt); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();

    constexpr Size kPreviewSizes[] = {{320, 240}, {4000, 3000}};
    for (const Size size : kPreviewSizes) {
        benchmark::RegisterBenchmark(("Preview/" + SizeName(size) + "/floyd-steinberg").c_str(),
                                     [size](benchmark::State& st) { PreviewBench(st, size, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("Preview/" + SizeName(size) + "/display-copy-only").c_str(),
                                     [size](benchmark::State& st) { PreviewBench(st, size, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    // --decode-file=PATH adds DecodeFile/NAME and ConvertFile/NAME/PALETTE/floyd-steinberg for that
    // file; the option is ours, not the library's.
    const std::string kDecodeFile = "--decode-file=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind(kDecodeFile, 0) != 0)
            continue;
        const QString path = QString::fromStdString(arg.substr(kDecodeFile.size()));
        benchmark::RegisterBenchmark(("DecodeFile/" + QFileInfo(path).fileName().toStdString()).c_str(),
                                     [path](benchmark::State& st) { DecodeFileBench(st, path); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        for (const auto& [palette, paletteName] : kPalettes)
            benchmark::RegisterBenchmark(
                ("ConvertFile/" + QFileInfo(path).fileName().toStdString() + "/" + paletteName + "/floyd-steinberg").c_str(),
                [path, palette = palette](benchmark::State& st) { ConvertFileBench(st, path, palette); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        --i;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
