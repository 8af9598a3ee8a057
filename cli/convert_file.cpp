#include "convert_file.h"

#include "messages.h"

#include "conversion/mode_names.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace zarvex::cli {

namespace {

bool StatOf(const QByteArray& path, struct stat& st)
{
    return path == "-" ? ::fstat(STDIN_FILENO, &st) == 0 : ::stat(path.constData(), &st) == 0;
}

QByteArray IdentityText(char kind, const struct stat& st)
{
    return QByteArray(1, kind) + QByteArray::number(static_cast<qulonglong>(st.st_dev)) + ':' +
           QByteArray::number(static_cast<qulonglong>(st.st_ino));
}

// The path made absolute and cleaned of "." and ".." as text, for a folder that cannot be reached.
QByteArray CleanAbsolute(const QByteArray& path)
{
    QByteArray absolute = path;
    if (!path.startsWith('/')) {
        char buffer[4096];
        absolute = QByteArray(::getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".") + '/' + path;
    }
    QByteArrayList parts;
    for (const QByteArray& part : absolute.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts << part;
    }
    return '/' + parts.join('/');
}

} // namespace

QByteArray FileKey(const QByteArray& path)
{
    struct stat st {};
    if (StatOf(path, st))
        return IdentityText('f', st);
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (!name.isEmpty() && name != "." && name != ".." && ::stat(folder.constData(), &st) == 0)
        return IdentityText('d', st) + '/' + name;
    return 'p' + CleanAbsolute(path);
}

bool IsSameFile(const QByteArray& a, const QByteArray& b)
{
    struct stat sa {}, sb {};
    return StatOf(a, sa) && StatOf(b, sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

InputFiles::InputFiles(const QByteArrayList& inputs)
{
    for (const QByteArray& input : inputs)
        keys_.insert(FileKey(input));
}

FileOutcome ConvertFile(const Options& options, const QByteArray& input, const QByteArray& output)
{
    const bool toStandardOutput = output == "-";
    if (!toStandardOutput && IsSameFile(input, output))
        return {false, false, "the output " + Printable(output) + " is the input itself; not overwritten"};
    const QByteArray format = OutputFormatFor(options, output);
    if (!HasEncoderForFormat(format))
        return {false, false, SaveFailureText(output, {SaveStatus::NoEncoder, {}})};

    SourceImage source;
    const DecodeResult decoded = input == "-" ? source.DecodeDescriptor(STDIN_FILENO) : source.DecodeNative(input);
    if (!decoded.ok())
        return {false, false, DecodeFailureText(decoded)};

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
        return {false, false, DecodeFailureText(DecodeStatus::NotAPicture)};
    case ConversionStatus::ScaledCopyFailed:
    case ConversionStatus::IndexedImageFailed:
        return {false, false, "cannot convert at " + QByteArray::number(job.settings.width) + " x " +
                                  QByteArray::number(job.settings.height) + ": a picture of that size cannot be made"};
    case ConversionStatus::OutOfMemory:
        return {false, false, "cannot convert at " + QByteArray::number(job.settings.width) + " x " +
                                  QByteArray::number(job.settings.height) + ": out of memory"};
    case ConversionStatus::DitherMemoryFailed:
        return {false, false, "not enough memory to dither at " + QByteArray::number(job.settings.width) + " x " +
                                  QByteArray::number(job.settings.height)};
    }
    source.Release(); // the picture is no longer needed while the result is written

    EncodeDetails details{QString::fromLatin1(PaletteModeName(options.palette)),
                          QString::fromLatin1(DitherModeName(options.dither)), options.symbol};
    if (details.identifier.isEmpty()) {
        // Named after the output file; a pipe has no name, so then after the input.
        const QByteArray named = toStandardOutput ? (input == "-" ? QByteArray() : input) : output;
        details.identifier = CIdentifierFor(QString::fromUtf8(named));
    }
    EncodeProducer producer;
    SaveResult saved = PrepareEncoding(job.indexedImage, format, details, producer);
    if (saved.ok()) {
        if (toStandardOutput) {
            QFile out;
            saved = out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
                        ? WriteToDevice(out, producer)
                        : SaveResult{SaveStatus::WriteFailed, out.errorString()};
        } else {
            saved = WriteFileAtomically(output, producer, options.noClobber ? Existing::Keep : Existing::Replace);
        }
    }
    if (options.noClobber && saved.status == SaveStatus::WriteFailed && saved.systemError == EEXIST)
        return {true, true, NoClobberSkipText(output)}; // it appeared while this input was converted
    if (!saved.ok())
        return {false, false, SaveFailureText(output, saved)};
    return {};
}

} // namespace zarvex::cli
