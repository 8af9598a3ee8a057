#include "conversion_job.h"

#include "dither.h"
#include "nearest.h"

namespace zarvex {

namespace {

// The plain nearest-entry mapping of rows [firstRow, endRow).
void MapRows(ConversionJob& job, PaletteMatcher& matcher, int firstRow, int endRow)
{
    for (int y = firstRow; y < endRow; ++y)
        matcher.MapRow(job.scaledImage.Row(y), job.indexedImage.RowBytes(y), job.settings.width);
}

bool IsDithering(DitherMode mode) { return mode == DitherMode::FloydSteinberg || mode == DitherMode::Sierra24A; }

} // namespace

ConversionStatus RunConversion(ConversionJob& job)
{
    const ConversionSettings& s = job.settings;
    job.scaledImage.Release();
    job.indexedImage.Release();
    if (s.source == nullptr || s.source->IsNull())
        return ConversionStatus::NoSource;

    // A size that may be made and still is not means the memory for it was not there.
    const bool sizeAllowed = IsAllowedScaledSize(s.width, s.height);
    job.scaledImage = s.source->ScaledCopy(s.width, s.height);
    if (job.scaledImage.IsNull())
        return sizeAllowed ? ConversionStatus::OutOfMemory : ConversionStatus::ScaledCopyFailed;

    BuildPalette(s.paletteMode, job.palette);

    if (!job.indexedImage.Create(s.width, s.height)) {
        if (!sizeAllowed)
            return ConversionStatus::IndexedImageFailed;
        job.scaledImage.Release(); // its memory is given back with the failure
        return ConversionStatus::OutOfMemory;
    }
    job.indexedImage.SetColorTable(0, 256, job.palette.data());

    PaletteMatcher matcher(job.palette);
    // A pass rewrites every pixel of rows 0 to H - 3 from the source colours, so only the last
    // two rows need the plain mapping first. The pass's memory is obtained before that work is
    // skipped: without it the whole image gets the plain mapping.
    const bool dithering = IsDithering(s.ditherMode) && s.height >= 3;
    DitherWorkspace workspace;
    if (dithering && !workspace.Allocate(s.width)) {
        MapRows(job, matcher, 0, s.height);
        return ConversionStatus::DitherMemoryFailed;
    }
    // The pass writes the rows from the top; the rest of the image's pages are mapped meanwhile.
    const PagePopulator populator = job.indexedImage.MapPagesForTopDownWrites();
    MapRows(job, matcher, dithering ? s.height - 2 : 0, s.height);
    if (dithering && s.ditherMode == DitherMode::FloydSteinberg)
        DitherFloydSteinberg(job.scaledImage, job.indexedImage, matcher, workspace);
    else if (dithering && s.ditherMode == DitherMode::Sierra24A)
        DitherSierra24A(job.scaledImage, job.indexedImage, matcher, workspace);
    return ConversionStatus::Ok;
}

} // namespace zarvex
