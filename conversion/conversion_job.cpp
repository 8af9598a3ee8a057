#include "conversion_job.h"

#include "dither.h"
#include "nearest.h"

namespace zarvex {

namespace {

// The colour key of a row: its transparent pixels get the key, whatever the mapping chose.
void ApplyKey(const std::uint8_t* alpha, std::uint8_t key, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x)
        if (IsTransparentAlpha(alpha[x]))
            out[x] = key;
}

// The plain nearest-entry mapping of rows [firstRow, endRow), each once it is written when rows
// says which are (or as the ring of settings.streamedRows hands it on), with the colour key of
// keyedAlpha when it is set; false when they stop coming.
bool MapRows(ConversionJob& job, PaletteMatcher& matcher, const RowsReady* rows, int firstRow, int endRow,
             const AlphaPlane* keyedAlpha)
{
    RowRing* const ring = job.settings.streamedRows;
    for (int y = firstRow; y < endRow; ++y) {
        if (rows != nullptr && !rows->WaitFor(y + 1))
            return false;
        const std::uint32_t* source = ring != nullptr ? ring->Row(y) : job.scaledImage.Row(y);
        if (source == nullptr)
            return false;
        matcher.MapRow(source, job.indexedImage.RowBytes(y), job.settings.width);
        if (keyedAlpha != nullptr)
            ApplyKey(keyedAlpha->Row(y), *job.settings.transparentIndex, job.indexedImage.RowBytes(y), job.settings.width);
    }
    return true;
}

// The scaled picture's alpha when a colour key applies to it: a key is given and some pixel is
// transparent. Otherwise null, and the conversion is exactly the one without a key. A picture
// whose rows are still being decoded has no alpha (only JPEGs are decoded so), nor has one whose
// rows are streamed (a picture with alpha is not streamed when a key is asked for).
const AlphaPlane* KeyedAlpha(const ConversionJob& job)
{
    const AlphaPlane& alpha = job.scaledImage.Alpha();
    if (!job.settings.transparentIndex || alpha.IsNull() || !alpha.AnyTransparent())
        return nullptr;
    return &alpha;
}

bool IsDithering(DitherMode mode) { return mode == DitherMode::FloydSteinberg || mode == DitherMode::Sierra24A; }

// The palette, the 8-bit image and its pixels, from job.scaledImage (each row once it is written
// when rows says which are) or from the rows of settings.streamedRows. sizeAllowed: whether the
// target size may be made at all, so that an image not made is for want of memory.
ConversionStatus ConvertRows(ConversionJob& job, const RowsReady* rows, bool sizeAllowed)
{
    const ConversionSettings& s = job.settings;
    BuildPalette(s.paletteMode, job.palette);

    if (!job.indexedImage.Create(s.width, s.height)) {
        if (!sizeAllowed)
            return ConversionStatus::IndexedImageFailed;
        job.scaledImage.Release(); // its memory is given back with the failure
        return ConversionStatus::OutOfMemory;
    }
    job.indexedImage.SetColorTable(0, 256, job.palette.data());

    PaletteMatcher matcher(job.palette);
    const AlphaPlane* keyed = KeyedAlpha(job);
    // A pass rewrites every pixel of rows 0 to H - 3 from the source colours, so only the last
    // two rows need the plain mapping first. The pass's memory is obtained before that work is
    // skipped: without it the whole image gets the plain mapping.
    const bool dithering = IsDithering(s.ditherMode) && s.height >= 3;
    DitherWorkspace workspace;
    if (dithering && !workspace.Allocate(s.width)) {
        if (!MapRows(job, matcher, rows, 0, s.height, keyed))
            return ConversionStatus::SourceIncomplete;
        return ConversionStatus::DitherMemoryFailed;
    }
    // The pass writes the rows from the top; the rest of the image's pages are mapped meanwhile.
    const PageMapping pages = job.indexedImage.MapPagesForTopDownWrites();
    DitherOptions options{.sourceRows = rows, .streamedRows = s.streamedRows};
    if (keyed != nullptr) {
        options.keyedAlpha = keyed;
        options.key = *s.transparentIndex;
    }
    bool complete = true;
    if (dithering && s.ditherMode == DitherMode::FloydSteinberg)
        complete = DitherFloydSteinberg(job.scaledImage, job.indexedImage, matcher, workspace, options);
    else if (dithering && s.ditherMode == DitherMode::Sierra24A)
        complete = DitherSierra24A(job.scaledImage, job.indexedImage, matcher, workspace, options);
    // The rows no pass rewrites, after it: the source's last rows are the last to be written.
    if (!complete || !MapRows(job, matcher, rows, dithering ? s.height - 2 : 0, s.height, keyed))
        return ConversionStatus::SourceIncomplete;
    return ConversionStatus::Ok;
}

// A conversion at the source's own size whose rows are streamed to it: there is no scaled copy,
// and a pixel is read once, by the pass or the plain mapping, as its row goes by.
ConversionStatus RunStreamedConversion(ConversionJob& job)
{
    const ConversionSettings& s = job.settings;
    if (s.streamedRows->Width() != s.width || s.streamedRows->Height() != s.height)
        return ConversionStatus::NoSource;
    if (!IsAllowedScaledSize(s.width, s.height))
        return ConversionStatus::ScaledCopyFailed; // as the copy at the source's own size would be
    return ConvertRows(job, nullptr, true);
}

} // namespace

ConversionStatus RunConversion(ConversionJob& job)
{
    const ConversionSettings& s = job.settings;
    job.scaledImage.Release();
    job.indexedImage.Release();
    if (s.streamedRows != nullptr)
        return RunStreamedConversion(job);
    if (s.source == nullptr || s.source->IsNull())
        return ConversionStatus::NoSource;

    // A scaled copy reads the whole source; at its own size the source is read row by row.
    const bool ownSize = s.width == s.source->Width() && s.height == s.source->Height();
    const RowsReady* rows = ownSize ? s.sourceRows : nullptr;
    if (s.sourceRows != nullptr && !ownSize && !s.sourceRows->WaitFor(s.source->Height()))
        return ConversionStatus::SourceIncomplete;

    // A size that may be made and still is not means the memory for it was not there.
    const bool sizeAllowed = IsAllowedScaledSize(s.width, s.height);
    job.scaledImage = s.source->ScaledCopy(s.width, s.height);
    if (job.scaledImage.IsNull())
        return sizeAllowed ? ConversionStatus::OutOfMemory : ConversionStatus::ScaledCopyFailed;

    return ConvertRows(job, rows, sizeAllowed);
}

} // namespace zarvex
