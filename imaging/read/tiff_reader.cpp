/*
 * Each call here asks LoadTiffFormats for the provider and forwards to it, and a null provider
 * becomes that call's own answer: an empty TiffChunks, a ReaderUnavailable result or false.
 */
#include "tiff_reader.h"

#include "imaging/decoding.h"

namespace zarvex {

namespace {

// What a TIFF the reader would read gives when the reader cannot be had.
DecodeResult Unavailable()
{
    DecodeResult result(DecodeStatus::ReaderUnavailable);
    result.module = ReaderModule::Tiff;
    return result;
}

} // namespace

bool LooksLikeTiff(QIODevice& device)
{
    const QByteArray head = device.peek(4);
    // The length is given because both marks contain a zero byte; a device with fewer than four
    // bytes left compares unequal.
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4);
}

TiffChunks TiffChunkBufferBytes(QIODevice& device)
{
    const TiffFormats* tiff = LoadTiffFormats();
    return tiff != nullptr ? tiff->ChunkBufferBytes(device) : TiffChunks{};
}

std::optional<DecodeResult> DecodeStraightAlphaTiff(QIODevice& device, Raster& picture, AlphaPlane* alpha)
{
    const TiffFormats* tiff = LoadTiffFormats();
    // A filled result, not nullopt, which would pass the file on to Qt's reader.
    if (tiff == nullptr)
        return Unavailable();
    return tiff->DecodeStraightAlpha(device, picture, alpha);
}

std::optional<DecodeResult> DecodeSingleSampleTiff(QIODevice& device, Raster& picture)
{
    const TiffFormats* tiff = LoadTiffFormats();
    if (tiff == nullptr)
        return Unavailable();
    return tiff->DecodeSingleSample(device, picture);
}

StreamedTiff::StreamedTiff() = default;
StreamedTiff::~StreamedTiff() = default;

bool StreamedTiff::Begin(QIODevice& device)
{
    // Tested first, so that other files never load the provider.
    if (!LooksLikeTiff(device))
        return false;
    const TiffFormats* tiff = LoadTiffFormats();
    if (tiff == nullptr)
        return false;
    stream_ = tiff->NewStream();
    // If the stream declines, stream_ stays set and Width and Height still ask it.
    return stream_ && stream_->Begin(device);
}

int StreamedTiff::Width() const
{
    return stream_ ? stream_->Width() : 0;
}

int StreamedTiff::Height() const
{
    return stream_ ? stream_->Height() : 0;
}

bool StreamedTiff::ReadRowsInto(RowRing& ring)
{
    if (!stream_) {
        // Without a stream, nothing else here would tell the ring that no rows are coming.
        ring.Fail();
        return false;
    }
    return stream_->ReadRowsInto(ring);
}

} // namespace zarvex
