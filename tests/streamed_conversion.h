#pragma once

// A conversion at the picture's own size whose rows come from a streamed decode of a file, as
// the command line runs it.

#include "conversion/conversion_job.h"
#include "imaging/decoding.h"

#include <QByteArray>
#include <QSize>

namespace zarvex::testing {

// What the streamed conversion of a file said: whether the decode began, how the conversion and
// the decode ended, and whether the reader declined the file after its rows began.
struct StreamedConversion {
    bool started = false;
    ConversionStatus converted = ConversionStatus::Ok;
    DecodeResult finished;
    bool declined = false;
};

// Runs job (its palette and dither already chosen) over the rows of the file at path, streamed
// at the picture's own size; the 8-bit result is in job.
inline StreamedConversion ConvertStreamed(const QByteArray& path, ConversionJob& job)
{
    StreamedDecode decode;
    StreamedConversion result;
    result.started = decode.Start(path, QSize());
    if (!result.started)
        return result;
    job.settings.streamedRows = &decode.Rows();
    job.settings.width = decode.Width();
    job.settings.height = decode.Height();
    result.converted = RunConversion(job);
    result.finished = decode.Finish();
    result.declined = decode.Declined();
    job.settings.streamedRows = nullptr; // the ring goes with the decode
    return result;
}

} // namespace zarvex::testing
