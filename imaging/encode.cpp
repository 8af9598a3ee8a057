#include "encode.h"

#include "imaging/write/bmp_writer.h"
#include "imaging/write/buffered_writer.h"
#include "imaging/write/c_header.h"
#include "imaging/write/png_writer.h"
#include "qt_formats.h"
#include "imaging/write/raw_indices.h"


#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace zarvex {

namespace {

// The formats for firmware, which keep the indices and the whole palette.
bool IsFirmwareExtension(const QByteArray& ext)
{
    return ext == "png" || ext == "bin" || ext == "h" || ext == "c";
}

SaveResult PrepareBmp(const IndexedImage& image, EncodeProducer& producer)
{
    // Written from the image's own storage, without a copy of the whole file in memory.
    QByteArray headers = BmpHeaders(image);
    if (headers.isEmpty())
        return {SaveStatus::TooLarge, "bmp"};
    const QByteArrayView pixels = BmpPixels(image);
    producer = [headers, pixels](QIODevice& device, QString&) {
        return WriteAll(device, headers) && WriteAll(device, pixels);
    };
    return {};
}

SaveResult PrepareFirmwareFormat(const IndexedImage& image, const QByteArray& ext, const EncodeDetails& details,
                                 EncodeProducer& producer)
{
    if (ext == "png") {
        EncodedPng encoded = EncodeIndexedPngFile(image);
        if (encoded.status != SaveStatus::Ok)
            return {encoded.status, "png"};
        auto png = std::make_shared<QByteArray>(std::move(encoded.bytes));
        producer = [png](QIODevice& device, QString&) { return WriteAll(device, *png); };
    } else if (ext == "bin") {
        producer = [&image](QIODevice& device, QString&) { return WriteRawIndices(device, image); };
    } else {
        const QString identifier = details.identifier.isEmpty() ? QStringLiteral("bitmap") : details.identifier;
        const auto write = ext == "c" ? WriteCSource : WriteCHeader;
        producer = [&image, details, identifier, write](QIODevice& device, QString&) {
            return write(device, image, identifier, details);
        };
    }
    return {};
}

} // namespace

bool HasEncoderFor(const QString& path)
{
    return HasEncoderForFormat(ExtensionOf(path));
}

bool HasEncoderForFormat(const QByteArray& ext)
{
    if (ext.isEmpty())
        return false;
    if (ext == "bmp" || IsFirmwareExtension(ext))
        return true;
    // Qt's writers are loaded only for a format that is not one of ours.
    const QtFormats* qt = LoadQtFormats();
    return qt != nullptr && qt->Writes(ext);
}

SaveResult Encode(const IndexedImage& image, const QString& path)
{
    return Encode(image, path, EncodeDetails{});
}

SaveResult Encode(const IndexedImage& image, const QString& path, const EncodeDetails& details)
{
    EncodeDetails named = details;
    if (named.identifier.isEmpty())
        named.identifier = CIdentifierFor(path);
    EncodeProducer producer;
    const SaveResult prepared = PrepareEncoding(image, ExtensionOf(path), named, producer);
    if (!prepared.ok())
        return prepared;
    return WriteFileAtomically(path, producer);
}

SaveResult PrepareEncoding(const IndexedImage& image, const QByteArray& ext, const EncodeDetails& details,
                           EncodeProducer& producer)
{
    if (!HasEncoderForFormat(ext))
        return {SaveStatus::NoEncoder, ext};
    if (image.IsNull())
        return {SaveStatus::EmptyImage};
    // Encoding a large image makes buffers of its size (the PNG writer's filtered rows and their
    // compressed form, a Qt writer's own), and Qt's containers throw when one cannot be had: the
    // save ends as out of memory, and the image and the program carry on.
    EncodeProducer made;
    SaveResult prepared;
    try {
        if (ext == "bmp")
            prepared = PrepareBmp(image, made);
        else if (IsFirmwareExtension(ext))
            prepared = PrepareFirmwareFormat(image, ext, details, made);
        else
            prepared = LoadQtFormats()->PrepareWriter(image, ext, made);
    } catch (const std::bad_alloc&) {
        return {SaveStatus::OutOfMemory, ext};
    }
    if (!prepared.ok())
        return prepared;
    producer = [made = std::move(made)](QIODevice& device, QString& message) {
        try {
            return made(device, message);
        } catch (const std::bad_alloc&) {
            message = QString::fromLocal8Bit(std::strerror(ENOMEM));
            return false;
        }
    };
    return prepared;
}

} // namespace zarvex
