#include "imaging/qt/qt_writing.h"

#include "imaging/qt/qt_pictures.h"

#include <QImageWriter>

namespace zarvex {

bool QtWrites(const QByteArray& ext)
{
    return QImageWriter::supportedImageFormats().contains(ext);
}

// Any other format that a Qt image writer lists, from the image upright.
SaveResult PrepareQtWriter(const IndexedImage& image, const QByteArray& ext, FileProducer& producer)
{
    const QImage upright = ToQImage(image);
    if (upright.isNull())
        return {SaveStatus::OutOfMemory, ext};
    producer = [upright, ext](QIODevice& device, QString& message) {
        QImageWriter writer(&device, ext);
        if (writer.write(upright))
            return true;
        // A writer whose output stopped part way says no more than "unknown error": no words,
        // so the failure reads as an incomplete output.
        if (writer.error() != QImageWriter::UnknownError)
            message = writer.errorString();
        return false;
    };
    return {};
}

} // namespace zarvex
