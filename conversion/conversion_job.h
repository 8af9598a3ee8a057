#pragma once

#include "imaging/image.h"
#include "imaging/indexed_image.h"
#include "imaging/decoding.h"
#include "modes.h"
#include "palette.h"

#include <cstdint>
#include <optional>

namespace zarvex {

// What the caller hands to a conversion.
struct ConversionSettings {
    const SourceImage* source = nullptr; // borrowed: must stay valid and unchanged while the job runs
    std::int32_t width = 0;              // target size, 1 or more
    std::int32_t height = 0;
    DitherMode ditherMode = DitherMode::None;
    PaletteMode paletteMode = PaletteMode::Tavo2;
    // When set, the source's rows are still being written by a decoder on another thread, and
    // this counts them: at the source's own size a row is converted once it is written, at any
    // other size the conversion starts when all are.
    const RowsReady* sourceRows = nullptr;
    // When set, the source is not held at all: a decoder on another thread hands its rows on
    // through this ring, and source is not read. The ring's size must be the target size; each
    // row is taken once, in order, so the 8-bit image is the only picture of that size made.
    RowRing* streamedRows = nullptr;
    // A colour key: every pixel of the scaled picture whose alpha is below kOpaqueAlphaFrom gets
    // this index and takes no part in error diffusion. Needs the source's alpha (decoded with
    // Image::KeepAlpha); a source without it is opaque, and converts as without a key.
    std::optional<std::uint8_t> transparentIndex = std::nullopt;
};

// One conversion: its settings, the stretched picture, the 8-bit result and its palette.
// Owns both images; they are released with the job.
struct ConversionJob {
    ConversionSettings settings;
    ScaledImage scaledImage;
    IndexedImage indexedImage;
    Palette palette{};
};

// How a conversion ended. The conversion itself reports nothing; the editor and the command
// line turn these into words.
enum class ConversionStatus {
    Ok,
    NoSource,            // settings.source is missing or empty (or settings.streamedRows is not of
                         // the target size): nothing was made
    ScaledCopyFailed,    // the picture could not be stretched to that size: nothing was made
    IndexedImageFailed,  // the 8-bit image of that size could not be made; scaledImage is kept
    DitherMemoryFailed,  // the dithering pass got no working memory: the result is the plain mapping
    OutOfMemory,         // the scaled copy or the 8-bit image is of a size that may be made, but the
                         // memory for it could not be had: nothing was made
    SourceIncomplete,    // the decoder of settings.sourceRows (or streamedRows) gave up before its last row: the
                         // result is not to be used (the decoder's own result says why)
};

// Makes job.scaledImage, builds job.palette, creates job.indexedImage with the palette as its
// colour table and gives every pixel the nearest entry's index, then runs the chosen dithering
// pass; with a colour key, the transparent pixels get the key instead. No step reads or writes an
// image that could not be made.
[[nodiscard]] ConversionStatus RunConversion(ConversionJob& job);

} // namespace zarvex
