#include "imaging/write/atomic_file.h"
#include "imaging/write/bmp_writer.h"
#include "imaging/encode.h"
#include "address_space.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImageReader>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <functional>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarvex {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

// A 5 x 3 image whose pixel (x, y) holds 16 * y + x, with a colour table of distinct entries.
IndexedImage MakeSample()
{
    IndexedImage image;
    EXPECT_TRUE(image.Create(5, 3));
    ColorTable table;
    for (int n = 0; n < 256; ++n)
        table[n] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(255 - n), static_cast<std::uint8_t>(n / 2), 0};
    image.SetColorTable(0, 256, table.data());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.RowBytes(y)[x] = static_cast<std::uint8_t>(16 * y + x);
    return image;
}

std::uint32_t U32(const QByteArray& b, int at) { return qFromLittleEndian<std::uint32_t>(b.constData() + at); }
std::uint16_t U16(const QByteArray& b, int at) { return qFromLittleEndian<std::uint16_t>(b.constData() + at); }

TEST(EncodeBmpTest, WritesAn8BitBmpWithTheTableAndTheIndices)
{
    const IndexedImage image = MakeSample();
    const QByteArray bmp = EncodeBmp8(image);
    ASSERT_EQ(bmp.size(), 14 + 40 + 1024 + 8 * 3);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(U32(bmp, 2), static_cast<std::uint32_t>(bmp.size()));
    EXPECT_EQ(U32(bmp, 10), 1078u);  // pixel data offset
    EXPECT_EQ(U32(bmp, 14), 40u);    // info header size
    EXPECT_EQ(U32(bmp, 18), 5u);     // width
    EXPECT_EQ(U32(bmp, 22), 3u);     // positive height: bottom-up
    EXPECT_EQ(U16(bmp, 26), 1);      // planes
    EXPECT_EQ(U16(bmp, 28), 8);      // bits per pixel
    EXPECT_EQ(U32(bmp, 30), 0u);     // no compression
    EXPECT_EQ(U32(bmp, 46), 256u);   // colours used
    for (int n = 0; n < 256; ++n) {
        const int at = 54 + 4 * n;
        EXPECT_EQ(static_cast<std::uint8_t>(bmp[at]), n);            // blue
        EXPECT_EQ(static_cast<std::uint8_t>(bmp[at + 1]), 255 - n);  // green
        EXPECT_EQ(static_cast<std::uint8_t>(bmp[at + 2]), n / 2);    // red
        EXPECT_EQ(bmp[at + 3], 0);                                   // reserved
    }
    // Rows bottom-up, each 5 indices and 3 zero bytes of padding.
    for (int fileRow = 0; fileRow < 3; ++fileRow) {
        const int y = 2 - fileRow;
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(static_cast<std::uint8_t>(bmp[1078 + 8 * fileRow + x]), x < 5 ? 16 * y + x : 0);
    }
}

TEST(EncodeTest, ChoosesTheEncoderByExtension)
{
    QTemporaryDir dir;
    const IndexedImage image = MakeSample();

    // Any case of ".bmp" is our writer; the indices read back as written.
    for (const char* name : {"out.bmp", "OUT.BMP", "dotted.name.Bmp"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(Encode(image, path).ok()) << name;
        EXPECT_EQ(ReadBytes(path), EncodeBmp8(image)) << name;
    }
    // Another extension that a Qt writer lists is written in its format.
    const QString png = dir.filePath(QStringLiteral("out.png"));
    ASSERT_TRUE(Encode(image, png).ok());
    QImageReader reader(png);
    EXPECT_EQ(reader.format(), QByteArray("png"));
    const QImage back = reader.read();
    ASSERT_EQ(back.size(), QSize(5, 3));
    EXPECT_EQ(back.pixel(4, 2), qRgb(36 / 2, 255 - 36, 36));

    // No encoder for the extension, or no extension: a failure that writes nothing.
    for (const char* name : {"out.xyz", "noextension", "trailingdot."}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const SaveResult r = Encode(image, path);
        EXPECT_EQ(r.status, SaveStatus::NoEncoder) << name;
        EXPECT_EQ(r.format, QFileInfo(path).suffix().toLatin1()) << name;
        EXPECT_FALSE(QFile::exists(path)) << name;
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4); // no temporary left behind
}

TEST(EncodeTest, AFailedSaveLeavesTheTargetAlone)
{
    QTemporaryDir dir;
    const IndexedImage image = MakeSample();
    // Onto a folder's path.
    const QString folder = dir.filePath(QStringLiteral("a folder.bmp"));
    ASSERT_TRUE(QDir().mkdir(folder));
    EXPECT_EQ(Encode(image, folder).status, SaveStatus::WriteFailed);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Into a folder that does not exist.
    EXPECT_EQ(Encode(image, dir.filePath(QStringLiteral("missing/out.bmp"))).status, SaveStatus::WriteFailed);
    // An empty image saves nothing and leaves an existing file as it was.
    const QString existing = dir.filePath(QStringLiteral("keep.bmp"));
    WriteBytes(existing, "old contents");
    EXPECT_EQ(Encode(IndexedImage(), existing).status, SaveStatus::EmptyImage);
    EXPECT_EQ(ReadBytes(existing), QByteArray("old contents"));
}

// Writes bytes as a save's producer does.
std::function<bool(QIODevice&, QString&)> Producing(const QByteArray& bytes, std::function<void()> meanwhile = {})
{
    return [bytes, meanwhile](QIODevice& device, QString&) {
        if (meanwhile)
            meanwhile();
        return device.write(bytes) == bytes.size();
    };
}

// A save to a name given as bytes that are not UTF-8: the file gets exactly that name, a link
// is followed (the link stays, the file it names is replaced with its permissions kept), and
// no temporary file is left. The fallback without POSIX calls takes names as text, so it is
// given a name in UTF-8 instead.
TEST(WriteFileAtomicallyTest, ANameInBytesFollowsLinksAndKeepsPermissions)
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
#if defined(ZARVEX_PORTABLE_PLATFORM)
    const QByteArray name = folder + "/lat\xc3\xa9.bin";
#else
    const QByteArray name = folder + "/lat\xe9.bin";
#endif
    ASSERT_TRUE(WriteFileAtomically(name, Producing("new")).ok());
    struct stat st {};
    ASSERT_EQ(::stat(name.constData(), &st), 0);
    EXPECT_EQ(st.st_size, 3);

    WriteBytes(dir.filePath(QStringLiteral("real.bin")), "old");
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("real.bin")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    ASSERT_TRUE(QFile::link(QStringLiteral("real.bin"), dir.filePath(QStringLiteral("link.bin"))));
    ASSERT_TRUE(WriteFileAtomically(folder + "/link.bin", Producing("replaced")).ok());
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("link.bin"))).isSymLink());
    EXPECT_EQ(ReadBytes(dir.filePath(QStringLiteral("real.bin"))), QByteArray("replaced"));
    ASSERT_EQ(::stat((folder + "/real.bin").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const SaveResult failed = WriteFileAtomically(folder + "/gone/x.bin", Producing("x"));
    EXPECT_EQ(failed.status, SaveStatus::WriteFailed);
    EXPECT_EQ(failed.systemError, ENOENT);
    int entries = 0; // the three files and no temporary one
    if (DIR* d = ::opendir(folder.constData())) {
        while (const dirent* e = ::readdir(d))
            entries += e->d_name[0] != '.';
        ::closedir(d);
    }
    EXPECT_EQ(entries, 3);
    ::unlink(name.constData()); // QTemporaryDir cannot name it
}

// Keeping an existing file: one already there is not touched, and neither is one that appears
// while the new one is written (a parallel job making the same output).
TEST(WriteFileAtomicallyTest, KeepingAnExistingFileLeavesItEvenWhenItAppearsMidway)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("out.bin"));
    const QByteArray native = QFile::encodeName(target);
    ASSERT_TRUE(WriteFileAtomically(native, Producing("first"), Existing::Keep).ok());
    EXPECT_EQ(ReadBytes(target), QByteArray("first"));

    SaveResult kept = WriteFileAtomically(native, Producing("second"), Existing::Keep);
    EXPECT_EQ(kept.systemError, EEXIST);
    EXPECT_EQ(ReadBytes(target), QByteArray("first"));

    QFile::remove(target);
    kept = WriteFileAtomically(native, Producing("mine", [&] { WriteBytes(target, "theirs"); }), Existing::Keep);
    EXPECT_EQ(kept.status, SaveStatus::WriteFailed);
    EXPECT_EQ(kept.systemError, EEXIST);
    EXPECT_EQ(ReadBytes(target), QByteArray("theirs"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("out.bin")});
}

// Every name that the folder itself takes works as a target, up to the longest one (255 bytes
// on the usual file systems), whether a file of that name is there or not, through each way in:
// a temporary file beside the target must never need a longer name than the target's.
TEST(WriteFileAtomicallyTest, TheLongestNamesAFolderTakesCanBeSaved)
{
#if defined(ZARVEX_PORTABLE_PLATFORM)
    GTEST_SKIP() << "the fallback without POSIX calls replaces a file through QSaveFile, whose temporary file "
                    "takes the target's name and a suffix";
#endif
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const long longest = ::pathconf(folder.constData(), _PC_NAME_MAX);
    ASSERT_GT(longest, 8);
    const struct {
        const char* label;
        std::function<SaveResult(const QByteArray&, const QByteArray&)> save;
    } ways[] = {
        {"replacing", [](const QByteArray& path, const QByteArray& bytes) { return WriteFileAtomically(path, Producing(bytes)); }},
        {"keeping", [](const QByteArray& path, const QByteArray& bytes) {
             return WriteFileAtomically(path, Producing(bytes), Existing::Keep);
         }},
        {"named", [](const QByteArray& path, const QByteArray& bytes) {
             return WriteFileAtomically(path, Producing(bytes), Existing::Replace, Temporary::Named);
         }},
        {"by QString", [](const QByteArray& path, const QByteArray& bytes) {
             return WriteFileAtomically(QFile::decodeName(path), Producing(bytes));
         }},
    };
    for (const auto& way : ways) {
        for (const long length : {longest - 9, longest - 7, longest - 5, longest - 1, longest}) {
            SCOPED_TRACE(std::string(way.label) + ", " + std::to_string(length) + " bytes");
            const QByteArray name = QByteArray(length - 4, 'n') + ".bin";
            const QByteArray path = folder + '/' + name;
            const SaveResult fresh = way.save(path, "first");
            EXPECT_TRUE(fresh.ok()) << std::strerror(fresh.systemError);
            EXPECT_EQ(ReadBytes(QFile::decodeName(path)), QByteArray("first"));
            if (std::string(way.label) != "keeping") {
                const SaveResult again = way.save(path, "second");
                EXPECT_TRUE(again.ok()) << std::strerror(again.systemError);
                EXPECT_EQ(ReadBytes(QFile::decodeName(path)), QByteArray("second"));
            }
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QFile::decodeName(name)});
            ::unlink(path.constData());
        }
    }
}

#ifndef ZARVEX_SANITIZED // the sanitizers reserve more address space than any limit allows

// The address space the process has mapped, from the kernel's account of it.
TEST(EncodeTest, AnEncodingWhoseMemoryCannotBeHadEndsAsOutOfMemory)
{
    // In a child whose address space leaves no room for a PNG's buffers of a 4096 x 4096 image:
    // the save ends with its reason instead of the process. The child's status says which.
    const QString path = QDir::temp().filePath(QStringLiteral("zarvex-encode-oom-%1.png").arg(::getpid()));
    IndexedImage image;
    ASSERT_TRUE(image.Create(4096, 4096));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testing::LimitAddressSpace(rlim_t{4} << 20);
        const SaveResult saved = Encode(image, path);
        ::_exit(saved.status == SaveStatus::OutOfMemory ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(QFile::exists(path));
}

#endif

} // namespace
} // namespace zarvex
