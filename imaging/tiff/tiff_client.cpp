/*
 * Lets libtiff read a TIFF out of a QIODevice, starting wherever the device stands. OpenOver notes
 * that position in a Source, and libtiff hands the Source back to the callbacks as their handle.
 * Offsets are shifted by it both ways, so libtiff sees a file that begins at 0. Decline closes the
 * handle and returns the device to the same position.
 */
#include "imaging/tiff/tiff_client.h"

#include <QBuffer>
#include <QFileDevice>

#include <cstdarg>
#include <cstdio>

namespace zarvex::tiff {

namespace {

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    auto* s = static_cast<Source*>(handle);
    return static_cast<tmsize_t>(s->device->read(static_cast<char*>(data), static_cast<qint64>(size)));
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

// With start at 100, SEEK_SET to 8 moves the device to 108 and returns 8. A target before start is
// refused, as bytes there are not part of the TIFF.
toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<Source*>(handle);
    qint64 base = s->start;
    if (whence == SEEK_CUR)
        base = s->device->pos();
    else if (whence == SEEK_END)
        base = s->device->size();
    const qint64 to = base + static_cast<qint64>(offset);
    if (to < s->start || !s->device->seek(to))
        return static_cast<toff_t>(-1);
    return static_cast<toff_t>(to - s->start);
}

// The device belongs to the caller and stays open after TIFFClose.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle)
{
    auto* s = static_cast<Source*>(handle);
    return static_cast<toff_t>(s->device->size() - s->start);
}

// 0 means not mapped, so libtiff falls back on ReadProc and SeekProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// The file or buffer in memory, as Qt's reader gives it to libtiff: libtiff then reads each strip
// whole, and refuses one that passes the end of the data, instead of reading it in parts.
int MappingProc(thandle_t handle, void** base, toff_t* size)
{
    auto* s = static_cast<Source*>(handle);
    const qint64 length = s->device->size() - s->start;
    if (auto* file = qobject_cast<QFileDevice*>(s->device)) {
        uchar* mapped = file->map(s->start, length);
        if (mapped == nullptr)
            return 0;
        *base = mapped;
    } else if (auto* buffer = qobject_cast<QBuffer*>(s->device)) {
        *base = const_cast<char*>(buffer->data().constData() + s->start);
    } else {
        return 0;
    }
    *size = static_cast<toff_t>(length);
    return 1;
}

// Only a file's mapping is released: a QBuffer's pointer leads into its own bytes, which it keeps.
void UnmappingProc(thandle_t handle, void* base, toff_t)
{
    auto* s = static_cast<Source*>(handle);
    if (auto* file = qobject_cast<QFileDevice*>(s->device); file != nullptr && base != nullptr)
        file->unmap(static_cast<uchar*>(base));
}

// libtiff's messages are not shown: a failure is told by the result.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

} // namespace

std::unique_ptr<OpenTiff> OpenOver(QIODevice& device, bool inMemory)
{
    // The Source lives on the heap beside the handle, so its address holds when the unique_ptr is
    // moved.
    auto open = std::make_unique<OpenTiff>(OpenTiff{{&device, device.pos()}, nullptr});
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        return nullptr;
    // Quiet returns 1, which keeps messages from going on to the process-wide handlers.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    // "m": no memory mapping, everything goes through the device.
    if (inMemory)
        open->tiff.reset(TIFFClientOpenExt("", "r", &open->source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                           MappingProc, UnmappingProc, options.get()));
    else
        open->tiff.reset(TIFFClientOpenExt("", "rm", &open->source, ReadProc, WriteProc, SeekProc, CloseProc,
                                           SizeProc, MapProc, UnmapProc, options.get()));
    return open;
}

std::optional<DecodeResult> Decline(OpenTiff& open)
{
    // Closed before the seek, while the device is still there to unmap; nullopt then means
    // declined, not failed.
    open.tiff.reset();
    if (!open.source.device->seek(open.source.start))
        return DecodeResult(DecodeStatus::ReadError);
    return std::nullopt;
}

} // namespace zarvex::tiff
