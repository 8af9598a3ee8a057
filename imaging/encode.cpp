#include "encode.h"

#include "firmware_formats.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <stdio.h> // renameat2
#include <sys/stat.h>
#include <unistd.h>

namespace zarvex {

namespace {

QByteArray ExtensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    return name.mid(dot + 1).toLower().toLatin1();
}

void PutU16(char*& p, std::uint32_t v)
{
    *p++ = static_cast<char>(v & 0xFF);
    *p++ = static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(char*& p, std::uint32_t v)
{
    PutU16(p, v & 0xFFFF);
    PutU16(p, v >> 16);
}

// Hands an encoder's writes on to the file, repeating a write that stops part way, and keeps
// the first failure: some encoders ignore what their writes return (the JPEG writer takes a write
// that a full disk cut short as done), so the save asks this device afterwards instead.
class CompleteWrites : public QIODevice {
public:
    explicit CompleteWrites(QIODevice& target) : target_(target) { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }
    bool Failed() const { return failed_; }
    int SystemError() const { return systemError_; }
    bool isSequential() const override { return target_.isSequential(); }
    bool seek(qint64 pos) override { return !failed_ && QIODevice::seek(pos) && target_.seek(pos); }
    qint64 size() const override { return target_.size(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        for (qint64 done = 0; !failed_ && done < size;) {
            const qint64 n = target_.write(data + done, size - done);
            if (n <= 0) {
                failed_ = true;
                systemError_ = errno;
                setErrorString(target_.errorString());
            }
            done += n;
        }
        return failed_ ? -1 : size;
    }

private:
    QIODevice& target_;
    bool failed_ = false;
    int systemError_ = 0;
};

// Runs produce() into the opened file and says why it failed, if it did.
bool Produce(QIODevice& file, const std::function<bool(QIODevice&, QString&)>& produce, QString& reason,
             int* systemError = nullptr)
{
    CompleteWrites out(file);
    const bool produced = produce(out, reason);
    if (out.Failed()) {
        reason = out.errorString(); // the system's own words: "No space left on device"
        if (systemError != nullptr)
            *systemError = out.SystemError();
        return false;
    }
    if (!produced && reason.isEmpty())
        reason = file.errorString();
    return produced;
}

SaveResult SystemFailure(int error)
{
    return {SaveStatus::WriteFailed, QString::fromLocal8Bit(std::strerror(error)), error};
}

// Where a save through path lands: a link is followed to the file it names, so that replacing
// the file keeps the link, as for the QString paths. A chain longer than the system follows is
// left as it is; the write then fails the way the system says.
QByteArray FollowLinks(QByteArray path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        QByteArray target(static_cast<qsizetype>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = ::readlink(path.constData(), target.data(), static_cast<std::size_t>(target.size()));
        if (n <= 0 || n >= target.size())
            return path;
        target.truncate(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = path.lastIndexOf('/');
            target.prepend(slash < 0 ? QByteArray() : path.left(slash + 1));
        }
        path = target;
    }
    return path;
}

// Gives the complete temporary file the target's name only if no file has it: a rename that
// refuses to replace, or where the file system has none, a hard link (which never replaces
// either) and the temporary's removal.
SaveResult PlaceWithoutReplacing(const QByteArray& temporary, const QByteArray& path)
{
    int error = 0;
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) == 0)
        return {};
    error = errno;
    if (error == EINVAL || error == ENOSYS) {
        error = ::link(temporary.constData(), path.constData()) == 0 ? 0 : errno;
        ::unlink(temporary.constData());
        return error == 0 ? SaveResult{} : SystemFailure(error);
    }
    ::unlink(temporary.constData());
    return SystemFailure(error);
}

// A temporary file beside path, made with O_EXCL so that no other file is ever opened; the
// process's umask applies as for any new file. -1 with errno set on failure.
int CreateTemporaryBeside(const QByteArray& path, mode_t mode, QByteArray& name)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const unsigned salt = counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(::getpid()) ^
                              static_cast<unsigned>(QRandomGenerator::global()->generate());
        name = path + '.' + QByteArray::number(salt, 36);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kColorTableSize = 256 * 4;

// The headers and colour table that come before the pixel indices in the 8-bit BMP file: 1078
// bytes. Empty when the image is empty or too large for the format.
QByteArray BmpHeaders(const IndexedImage& image)
{
    if (image.IsNull())
        return {};
    const std::uint64_t stride = static_cast<std::uint64_t>(image.Stride());
    const std::uint64_t pixelBytes = stride * static_cast<std::uint64_t>(image.Height());
    const std::uint64_t offset = kFileHeaderSize + kInfoHeaderSize + kColorTableSize;
    const std::uint64_t fileSize = offset + pixelBytes;
    if (fileSize > std::numeric_limits<std::uint32_t>::max() ||
        fileSize > static_cast<std::uint64_t>(std::numeric_limits<qsizetype>::max()))
        return {};

    QByteArray out(static_cast<qsizetype>(offset), '\0');
    char* p = out.data();
    // BITMAPFILEHEADER
    *p++ = 'B';
    *p++ = 'M';
    PutU32(p, static_cast<std::uint32_t>(fileSize));
    PutU32(p, 0); // two reserved words
    PutU32(p, static_cast<std::uint32_t>(offset));
    // BITMAPINFOHEADER: positive height, so rows are stored bottom-up
    PutU32(p, kInfoHeaderSize);
    PutU32(p, static_cast<std::uint32_t>(image.Width()));
    PutU32(p, static_cast<std::uint32_t>(image.Height()));
    PutU16(p, 1); // planes
    PutU16(p, 8); // bits per pixel
    PutU32(p, 0); // BI_RGB
    PutU32(p, static_cast<std::uint32_t>(pixelBytes));
    PutU32(p, 0); // horizontal resolution: not recorded
    PutU32(p, 0); // vertical resolution
    PutU32(p, 256); // colours used: the whole table
    PutU32(p, 0);   // every colour important
    for (const RgbQuad& e : image.GetColorTable()) {
        *p++ = static_cast<char>(e.blue);
        *p++ = static_cast<char>(e.green);
        *p++ = static_cast<char>(e.red);
        *p++ = 0;
    }
    return out;
}

// The pixel indices as the BMP file holds them: the storage already has the bottom row first,
// each row with its zeroed padding to 4 bytes, in one block.
QByteArrayView BmpPixels(const IndexedImage& image)
{
    const QImage& rows = image.BottomUpStorage();
    return {reinterpret_cast<const char*>(rows.constBits()), rows.sizeInBytes()};
}

} // namespace

QByteArray EncodeBmp8(const IndexedImage& image)
{
    QByteArray out = BmpHeaders(image);
    if (!out.isEmpty())
        out.append(BmpPixels(image));
    return out;
}

bool HasEncoderFor(const QString& path)
{
    return HasEncoderForFormat(ExtensionOf(path));
}

bool HasEncoderForFormat(const QByteArray& ext)
{
    if (ext.isEmpty())
        return false;
    return ext == "bmp" || IsFirmwareExtension(ext) || QImageWriter::supportedImageFormats().contains(ext);
}

SaveResult WriteFileAtomically(const QByteArray& nativePath, const std::function<bool(QIODevice&, QString&)>& produce,
                               Existing existing)
{
    struct stat st {};
    if (existing == Existing::Keep && ::lstat(nativePath.constData(), &st) == 0)
        return SystemFailure(EEXIST);
    const QByteArray path = FollowLinks(nativePath);
    const bool exists = ::stat(path.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return SystemFailure(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, pipe or socket: as for the QString paths, the bytes go straight to it.
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return SystemFailure(errno);
        QFile device;
        if (!device.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return {SaveStatus::WriteFailed, device.errorString()};
        }
        return WriteToDevice(device, produce);
    }

    QByteArray temporary;
    const int fd = CreateTemporaryBeside(path, exists ? (st.st_mode & 07777) : 0666, temporary);
    if (fd < 0)
        return SystemFailure(errno);
    auto abandon = [&](SaveResult result) {
        ::close(fd);
        ::unlink(temporary.constData());
        return result;
    };
    // The umask may have narrowed the mode given to open: an existing file keeps its own.
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0)
        return abandon(SystemFailure(errno));
    {
        QFile file;
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
            return abandon({SaveStatus::WriteFailed, file.errorString()});
        QString reason;
        int systemError = 0;
        if (!Produce(file, produce, reason, &systemError))
            return abandon({SaveStatus::WriteFailed, reason, systemError});
    }
    if (::fdatasync(fd) != 0)
        return abandon(SystemFailure(errno));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemFailure(error);
    }
    if (existing == Existing::Keep)
        return PlaceWithoutReplacing(temporary, path);
    if (::rename(temporary.constData(), path.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return SystemFailure(error);
    }
    return {};
}

SaveResult WriteToDevice(QIODevice& device, const std::function<bool(QIODevice&, QString&)>& produce)
{
    QString reason;
    int systemError = 0;
    if (!Produce(device, produce, reason, &systemError))
        return {SaveStatus::WriteFailed, reason, systemError};
    return {};
}

SaveResult WriteFileAtomically(const QString& path, const std::function<bool(QIODevice&, QString&)>& produce)
{
    const QFileInfo target(path);
    if (target.isDir())
        return {SaveStatus::WriteFailed, QStringLiteral("%1 is a folder").arg(path)};
    if (target.exists() && !target.isFile()) {
        // A device, pipe or socket (or a link to one): renaming a temporary file over it would
        // replace the node itself with a plain file. There is no stored file to keep safe, so
        // the bytes go straight to it, and a failing write (a full device) is reported.
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return {SaveStatus::WriteFailed, device.errorString()};
        QString reason;
        if (!Produce(device, produce, reason))
            return {SaveStatus::WriteFailed, reason};
        return {};
    }
    QSaveFile file(path);
    // Unbuffered: each write reaches the file system at once, so that a write cut short (a full
    // disk) shows in that write's result instead of being lost in a final flush.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return {SaveStatus::WriteFailed, file.errorString(), errno};
    QString reason;
    int systemError = 0;
    if (!Produce(file, produce, reason, &systemError)) {
        file.cancelWriting();
        return {SaveStatus::WriteFailed, reason, systemError};
    }
    if (!file.commit())
        return {SaveStatus::WriteFailed, file.errorString(), errno};
    return {};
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
        return {SaveStatus::NoEncoder,
                ext.isEmpty() ? QStringLiteral("the file name has no extension that names a format")
                              : QStringLiteral("no encoder writes .%1 files").arg(QString::fromLatin1(ext))};
    if (image.IsNull())
        return {SaveStatus::EmptyImage, QStringLiteral("there is no image to save")};

    if (ext == "bmp") {
        // Written from the image's own storage, without a copy of the whole file in memory.
        QByteArray headers = BmpHeaders(image);
        if (headers.isEmpty())
            return {SaveStatus::TooLarge, QStringLiteral("the image is too large for a BMP file")};
        const QByteArrayView pixels = BmpPixels(image);
        producer = [headers, pixels](QIODevice& device, QString&) {
            return device.write(headers) == headers.size() &&
                   device.write(pixels.data(), pixels.size()) == pixels.size();
        };
        return {};
    }

    // .png, .bin and .h: the formats for firmware, which keep the indices and the whole palette.
    if (IsFirmwareExtension(ext))
        return PrepareFirmwareFormat(image, ext, details, producer);

    const QImage upright = image.ToQImage();
    if (upright.isNull())
        return {SaveStatus::TooLarge, QStringLiteral("not enough memory to encode the image")};
    producer = [upright, ext](QIODevice& device, QString& reason) {
        QImageWriter writer(&device, ext);
        if (writer.write(upright))
            return true;
        // A writer whose output stopped part way says no more than "unknown error".
        reason = writer.error() == QImageWriter::UnknownError
                     ? QStringLiteral("the file could not be written completely (the disk may be full)")
                     : writer.errorString();
        return false;
    };
    return {};
}

} // namespace zarvex
