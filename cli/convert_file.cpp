#include "convert_file.h"

#include "messages.h"
#include "platform.h"

#include "conversion/mode_names.h"
#include "imaging/decoding.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"

#include <QFile>

#include <cerrno>

namespace zarvex::cli {

namespace {

std::optional<QByteArray> IdentityOf(const QByteArray& path)
{
    return path == "-" ? StandardInputIdentity() : FileIdentity(path);
}

// The path made absolute and cleaned of "." and ".." as text, for a folder that cannot be reached.
QByteArray CleanAbsolute(const QByteArray& path)
{
    const QByteArray absolute = path.startsWith('/') ? path : CurrentFolder() + '/' + path;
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

// Encodes the converted picture in the output's format and writes it to output ("-": standard
// output), with -n only where no file has the name by then.
FileOutcome Save(const Options& options, const ConversionJob& job, const QByteArray& input, const QByteArray& output)
{
    const bool toStandardOutput = output == "-";
    const QByteArray format = OutputFormatFor(options, output);
    EncodeDetails details{QString::fromLatin1(PaletteModeName(options.palette)),
                          QString::fromLatin1(DitherModeName(options.dither)), options.symbol,
                          options.externHeader};
    if (details.identifier.isEmpty() && (format == "h" || format == "c")) { // only C outputs name an array
        // Named after the output file; a pipe has no name, so then after the input.
        const QByteArray named = toStandardOutput ? (input == "-" ? QByteArray() : input) : output;
        details.identifier = CIdentifierFor(QString::fromUtf8(named));
    }
    EncodeProducer producer;
    SaveResult saved = PrepareEncoding(job.indexedImage, format, details, producer);
    if (saved.ok()) {
        if (toStandardOutput) {
            QFile out;
            saved = out.open(kStandardOutput, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
                        ? WriteToDevice(out, producer)
                        : SaveResult::WriteFailure(0, out.errorString());
        } else {
            saved = WriteFileAtomically(output, producer, options.noClobber ? Existing::Keep : Existing::Replace);
        }
    }
    if (options.noClobber && saved.status == SaveStatus::WriteFailed && saved.systemError == EEXIST)
        return FileOutcome::Skipped(NoClobberSkipText(output)); // it appeared while this input was converted
    if (!saved.ok())
        return FileOutcome::Failed(SaveFailureText(output, saved));
    return FileOutcome::Written();
}

// A job with the options' palette, dither mode and colour key; the caller gives the source and size.
ConversionJob JobFor(const Options& options)
{
    ConversionJob job;
    job.settings.ditherMode = options.dither;
    job.settings.paletteMode = options.palette;
    job.settings.transparentIndex = options.transparentIndex;
    return job;
}

// How a conversion that has run ends: a file refused after its first rows is refused as if it
// had been read whole first (rest, the decoder's own result); a conversion that failed says why;
// else nothing, and the result is to be saved.
std::optional<FileOutcome> Failure(ConversionStatus status, const DecodeResult& rest, const ConversionJob& job)
{
    if (!rest.ok())
        return FileOutcome::Failed(DecodeFailureText(rest));
    if (status != ConversionStatus::Ok)
        return FileOutcome::Failed(ConversionFailureText(status, job.settings.width, job.settings.height));
    return std::nullopt;
}

} // namespace

QByteArray FileKey(const QByteArray& path)
{
    if (const std::optional<QByteArray> identity = IdentityOf(path))
        return 'f' + *identity;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (!name.isEmpty() && name != "." && name != "..")
        if (const std::optional<QByteArray> identity = FileIdentity(folder))
            return 'd' + *identity + '/' + name;
    return 'p' + CleanAbsolute(path);
}

bool IsSameFile(const QByteArray& a, const QByteArray& b)
{
    const std::optional<QByteArray> identity = IdentityOf(a);
    return identity && identity == IdentityOf(b);
}

InputFiles::InputFiles(const QByteArrayList& inputs)
{
    for (const QByteArray& input : inputs)
        keys_.insert(FileKey(input));
}

FileOutcome ConvertFile(const Options& options, const QByteArray& input, const QByteArray& output)
{
    if (output != "-" && IsSameFile(input, output))
        return FileOutcome::Failed(OutputIsInputText(output, true));
    // Refused before the input is read: no conversion is wasted on a file that cannot be written.
    if (const QByteArray format = OutputFormatFor(options, output); !HasEncoderForFormat(format))
        return FileOutcome::Failed(SaveFailureText(output, {SaveStatus::NoEncoder, format}));

    // At the picture's own size, the rows of a JPEG, PNG or TIFF go from the decoder to the
    // conversion as they are made, and no picture of that size is held. One that its reader
    // declines after all is read as it is read without streaming.
    if (input != "-") {
        StreamedDecode stream;
        const QSize size =
            options.sizeChoice == SizeChoice::Original ? QSize() : QSize(options.width, options.height);
        if (stream.Start(input, size, options.transparentIndex.has_value())) {
            ConversionJob job = JobFor(options);
            job.settings.streamedRows = &stream.Rows();
            job.settings.width = stream.Width();
            job.settings.height = stream.Height();
            const ConversionStatus status = RunConversion(job);
            const DecodeResult rest = stream.Finish();
            if (!stream.Declined()) {
                if (std::optional<FileOutcome> failed = Failure(status, rest, job))
                    return *failed;
                return Save(options, job, input, output);
            }
        }
    }

    // A large JPEG's rows are converted as they are decoded, not after the whole file.
    SourceImage source;
    source.KeepAlpha(options.transparentIndex.has_value()); // a colour key needs the picture's alpha
    BackgroundDecode decode;
    const DecodeResult decoded = input == "-" ? source.DecodeDescriptor(kStandardInput) : decode.Start(input, source);
    if (!decoded.ok())
        return FileOutcome::Failed(DecodeFailureText(decoded));

    ConversionJob job = JobFor(options);
    job.settings.source = &source;
    job.settings.sourceRows = decode.Rows();
    job.settings.width = options.sizeChoice == SizeChoice::Original ? source.Width() : options.width;
    job.settings.height = options.sizeChoice == SizeChoice::Original ? source.Height() : options.height;
    const ConversionStatus status = RunConversion(job);
    if (std::optional<FileOutcome> failed = Failure(status, decode.Finish(source), job))
        return *failed;
    // The picture is no longer needed while the result is written; at its own size the scaled
    // copy shares its memory, so both let it go.
    source.Release();
    job.scaledImage.Release();
    return Save(options, job, input, output);
}

} // namespace zarvex::cli
