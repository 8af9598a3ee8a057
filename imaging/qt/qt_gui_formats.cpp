/*
 * Passes each call of the QtFormats interface to the function that reads, reads headers or writes
 * through Qt. The class holds no data of its own, so one constant object serves every caller.
 */
#include "imaging/qt/qt_gui_formats.h"

#include "imaging/qt/qt_header.h"
#include "imaging/qt/qt_reading.h"
#include "imaging/qt/qt_writing.h"

namespace zarvex {

namespace {

class QtGuiFormatsImpl final : public QtFormats {
public:
    DecodeResult Read(QIODevice& device, bool keepAlpha, Image& picture) const override
    {
        return ReadWithQtReaders(device, keepAlpha, picture);
    }
    std::optional<QtHeader> ReadHeader(QIODevice& device, const QByteArray& format) const override
    {
        return ReadHeaderWithQt(device, format);
    }
    bool Writes(const QByteArray& format) const override { return QtWrites(format); }
    SaveResult PrepareWriter(const IndexedImage& image, const QByteArray& format,
                             FileProducer& producer) const override
    {
        return PrepareQtWriter(image, format, producer);
    }
};

} // namespace

const QtFormats& QtGuiFormats()
{
    // Built on the first call; later calls get the same object, so callers must not delete it.
    static const QtGuiFormatsImpl formats;
    return formats;
}

} // namespace zarvex
