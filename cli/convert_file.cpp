#include "convert_file.h"

#include "conversion/mode_names.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace zarvex::cli {

namespace {

QString CleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

bool IdentityOf(const QString& path, QPair<quint64, quint64>& identity)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    identity = {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
    return true;
}

} // namespace

InputFiles::InputFiles(const QStringList& inputs)
{
    for (const QString& input : inputs) {
        paths_.insert(CleanAbsolute(input));
        QPair<quint64, quint64> identity;
        if (IdentityOf(input, identity))
            identities_.insert(identity);
    }
}

bool InputFiles::Contains(const QString& path) const
{
    QPair<quint64, quint64> identity;
    return paths_.contains(CleanAbsolute(path)) || (IdentityOf(path, identity) && identities_.contains(identity));
}

bool IsSameFile(const QString& a, const QString& b)
{
    QPair<quint64, quint64> ia, ib;
    return IdentityOf(a, ia) && IdentityOf(b, ib) && ia == ib;
}

FileOutcome ConvertFile(const Options& options, const QString& input, const QString& output)
{
    if (IsSameFile(input, output))
        return {false, QStringLiteral("the output %1 is the input itself; not overwritten").arg(output)};
    if (!HasEncoderFor(output))
        return {false, QStringLiteral("cannot save %1: no encoder writes files of that extension").arg(output)};

    SourceImage source;
    if (source.Decode(input) != DecodeStatus::Ok)
        return {false, QStringLiteral("File not found or invalid format")};

    ConversionJob job;
    job.settings.source = &source;
    job.settings.width = options.sizeChoice == SizeChoice::Original ? source.Width() : options.width;
    job.settings.height = options.sizeChoice == SizeChoice::Original ? source.Height() : options.height;
    job.settings.ditherMode = options.dither;
    job.settings.paletteMode = options.palette;

    switch (RunConversion(job)) {
    case ConversionStatus::Ok:
        break;
    case ConversionStatus::NoSource:
        return {false, QStringLiteral("File not found or invalid format")};
    case ConversionStatus::ScaledCopyFailed:
    case ConversionStatus::IndexedImageFailed:
        return {false, QStringLiteral("cannot convert at %1 x %2: a picture of that size cannot be made")
                           .arg(job.settings.width)
                           .arg(job.settings.height)};
    case ConversionStatus::DitherMemoryFailed:
        return {false, QStringLiteral("not enough memory to dither at %1 x %2").arg(job.settings.width).arg(job.settings.height)};
    }
    source.Release(); // the picture is no longer needed while the result is written

    const SaveResult saved = Encode(job.indexedImage, output,
                                     EncodeDetails{QString::fromLatin1(PaletteModeName(options.palette)),
                                                   QString::fromLatin1(DitherModeName(options.dither))});
    if (!saved.ok())
        return {false, QStringLiteral("cannot save %1: %2").arg(output, saved.reason)};
    return {};
}

} // namespace zarvex::cli
