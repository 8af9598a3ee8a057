// Saves that fail: onto a folder's path, onto a device that is full, onto a disk that fills up,
// into a read-only folder, or cut short by a signal. Each is reported, any file already there is
// left byte for byte, and no temporary file stays behind.

#include "cli/platform.h"
#include "imaging/encode.h"
#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarvex {
namespace {

// A failed write that carries why: the system's error number or the words of the system or
// library that failed.
bool SaysWhy(const SaveResult& r)
{
    return r.systemError != 0 || !r.systemMessage.isEmpty();
}

using testing::ReadBytes;
using testing::RunCommand;
using testing::WriteBytes;

const QString kExe = QStringLiteral(ZARVEX_BITMAP_EXE);

IndexedImage MakeImage(int width, int height)
{
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.RowBytes(y)[x] = static_cast<std::uint8_t>(x * 7 + y);
    return image;
}

// Old contents that no save of ours could produce.
QByteArray OldContents() { return QByteArray("precious old contents\n").repeated(100); }

QStringList EntriesOf(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A path in dir that acts as the full device: a copy of its device node when we may make one, so
// that a save which wrongly replaced the node harms only the test's folder; otherwise a link to
// it, which a user without the right to make nodes cannot replace either. Empty if neither works.
QString FullDevice(const QString& dir, const QString& name)
{
    const QString path = dir + QLatin1Char('/') + name;
    struct stat full {};
    if (::stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode))
        return {};
    if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, full.st_rdev) == 0)
        return path;
    if (::geteuid() != 0 && QFile::link(QStringLiteral("/dev/full"), path))
        return path;
    return {};
}

bool IsCharDevice(const QString& path, dev_t expected)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == expected;
}

dev_t FullDeviceNumber()
{
    struct stat st {};
    return ::stat("/dev/full", &st) == 0 ? st.st_rdev : 0;
}

// True when the folder really refuses new files; root ignores the permission bits.
bool RefusesWrites(const QString& dir)
{
    QFile probe(dir + QStringLiteral("/probe"));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        return false;
    }
    return true;
}

TEST(SaveFailureTest, OntoAFoldersPathLeavesTheFolderAsItWas)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("out.bmp"));
    ASSERT_TRUE(QDir().mkdir(folder));
    WriteBytes(folder + QStringLiteral("/inside"), OldContents());
    for (const char* ext : {"bmp", "png"}) {
        const QString path = dir.filePath(QStringLiteral("out.%1").arg(QLatin1String(ext)));
        QDir().mkdir(path);
        const SaveResult r = Encode(MakeImage(5, 3), path);
        EXPECT_EQ(r.status, SaveStatus::WriteFailed) << ext;
        EXPECT_EQ(r.systemError, EISDIR) << ext;
        EXPECT_TRUE(QFileInfo(path).isDir());
    }
    EXPECT_EQ(ReadBytes(folder + QStringLiteral("/inside")), OldContents());
    EXPECT_EQ(EntriesOf(dir.path()), (QStringList{QStringLiteral("out.bmp"), QStringLiteral("out.png")}));
}

TEST(SaveFailureTest, OntoAFullDeviceReportsTheFailedWriteAndKeepsTheDevice)
{
    QTemporaryDir dir;
    const QString device = FullDevice(dir.path(), QStringLiteral("full.bmp"));
    if (device.isEmpty())
        GTEST_SKIP() << "no way to reach /dev/full under a name with an extension";
    WriteBytes(dir.filePath(QStringLiteral("neighbour.bmp")), OldContents());
    for (const char* ext : {"bmp", "png"}) {
        const QString path = ext == QByteArray("bmp") ? device : FullDevice(dir.path(), QStringLiteral("full.png"));
        if (path.isEmpty())
            continue;
        const SaveResult r = Encode(MakeImage(64, 48), path);
        EXPECT_EQ(r.status, SaveStatus::WriteFailed) << ext;
        EXPECT_TRUE(SaysWhy(r)) << ext;
        // Still the device, not a plain file renamed over it.
        EXPECT_TRUE(IsCharDevice(path, FullDeviceNumber())) << ext;
    }
    EXPECT_EQ(ReadBytes(dir.filePath(QStringLiteral("neighbour.bmp"))), OldContents());
    const QStringList left = EntriesOf(dir.path());
    for (const QString& name : left)
        EXPECT_TRUE(name == QLatin1String("full.bmp") || name == QLatin1String("full.png") ||
                    name == QLatin1String("neighbour.bmp"))
            << "left behind: " << name.toStdString();
}

// A disk that fills up part way through the save, made with a file size limit in a child
// process: its writes past the limit fail as they would on a full disk.
TEST(SaveFailureTest, ADiskThatFillsUpLeavesTheOldFileByteForByte)
{
    QTemporaryDir dir;
    const struct {
        const char* name;
        int width, height;
    } cases[] = {{"old.bmp", 64, 48}, {"old.png", 300, 200}, {"old.jpg", 300, 200}};
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        WriteBytes(path, OldContents());
        const IndexedImage image = MakeImage(c.width, c.height);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1024, 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const SaveResult r = Encode(image, path);
            ::_exit(r.ok() ? 0 : r.status == SaveStatus::WriteFailed && SaysWhy(r) ? 3 : 4);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), 3) << c.name << ": the failure must be reported as a failed write";
        EXPECT_EQ(ReadBytes(path), OldContents()) << c.name;
    }
    EXPECT_EQ(EntriesOf(dir.path()), (QStringList{QStringLiteral("old.bmp"), QStringLiteral("old.jpg"), QStringLiteral("old.png")}))
        << "no temporary file left behind";
}

TEST(SaveFailureTest, IntoAReadOnlyFolderLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/old.bmp");
    WriteBytes(path, OldContents());
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    const bool refuses = RefusesWrites(folder);
    if (refuses) {
        const SaveResult r = Encode(MakeImage(5, 3), path);
        EXPECT_EQ(r.status, SaveStatus::WriteFailed);
        EXPECT_TRUE(SaysWhy(r));
        EXPECT_EQ(ReadBytes(path), OldContents());
        EXPECT_EQ(EntriesOf(folder), QStringList{QStringLiteral("old.bmp")});
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!refuses)
        GTEST_SKIP() << "this user may write into any folder (root); permission bits cannot make one read-only";
}

// A save ended by a signal part way through: in a child process set up as the command line sets
// itself up, a save writes a megabyte, says so and waits, and is sent the signal.
struct InterruptCase {
    const char* label;
    int signal;
    Temporary temporary;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.label; }

class InterruptedSaveTest : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedSaveTest, LeavesTheOldFileAndNothingElse)
{
    const InterruptCase& c = GetParam();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big.h"));
    WriteBytes(target, OldContents());
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL); // as a program started from a shell finds them
        cli::PrepareProcess();
        const auto writeAndWait = [&](QIODevice& device, QString&) {
            device.write(QByteArray(1 << 20, 'x'));
            (void)!::write(pipeFds[1], "w", 1);
            for (;;)
                ::pause();
            return true;
        };
        (void)WriteFileAtomically(QFile::encodeName(target), writeAndWait, Existing::Replace, c.temporary);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char written = 0;
    ASSERT_EQ(::read(pipeFds[0], &written, 1), 1);
    ::close(pipeFds[0]);
    ASSERT_EQ(::kill(child, c.signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Still ended by the signal itself, as a shell or a build tool expects.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(ReadBytes(target), OldContents());
    QStringList left = EntriesOf(dir.path());
    left.removeAll(QStringLiteral("big.h"));
    if (c.signal == SIGKILL && c.temporary == Temporary::Named) {
        // Nothing can run after kill -9: where the file system has no anonymous files, what is
        // left is hidden and has no output's name.
        for (const QString& name : left)
            EXPECT_TRUE(name.startsWith(QLatin1Char('.')) && !name.contains(QStringLiteral("big"))) << name.toStdString();
    } else {
        EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedSaveTest,
    ::testing::Values(InterruptCase{"CtrlC", SIGINT, Temporary::AnonymousWherePossible},
                      InterruptCase{"Term", SIGTERM, Temporary::AnonymousWherePossible},
                      InterruptCase{"HangUp", SIGHUP, Temporary::AnonymousWherePossible},
                      InterruptCase{"Kill", SIGKILL, Temporary::AnonymousWherePossible},
                      InterruptCase{"CtrlCWithANamedTemporary", SIGINT, Temporary::Named},
                      InterruptCase{"TermWithANamedTemporary", SIGTERM, Temporary::Named},
                      InterruptCase{"HangUpWithANamedTemporary", SIGHUP, Temporary::Named},
                      InterruptCase{"KillWithANamedTemporary", SIGKILL, Temporary::Named}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return std::string(info.param.label); });

// The descriptor through which process pid writes a file in dir, as /proc shows it, or empty.
QByteArray WritingInto(pid_t pid, const QByteArray& dir)
{
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd";
    QByteArray found;
    if (DIR* d = ::opendir(fds.constData())) {
        while (const dirent* e = ::readdir(d)) {
            char target[4096];
            const QByteArray fd = fds + '/' + e->d_name;
            const ssize_t n = ::readlink(fd.constData(), target, sizeof target);
            if (n > 0 && QByteArray(target, n).startsWith(dir + '/'))
                found = fd;
        }
        ::closedir(d);
    }
    return found;
}

// Starts the program with arguments, its output streams going nowhere.
pid_t Start(const QStringList& arguments)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (const int s : {SIGINT, SIGTERM, SIGHUP})
            std::signal(s, SIG_DFL);
        testing::ExecInChild(kExe, arguments);
    }
    return pid;
}

// The command line writing a large C header (some hundred megabytes) is sent each signal once
// it has written several megabytes of it: the old header stays, and nothing else is left.
TEST(CliInterruptedSaveTest, LeavesTheOldOutputAndNothingElse)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("small.png"));
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(qRgb(200, 40, 90));
    ASSERT_TRUE(picture.save(in));
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkdir(out));
    const QString target = out + QStringLiteral("/big.h");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        WriteBytes(target, OldContents());
        const pid_t pid = Start({QStringLiteral("-s"), QStringLiteral("8192x8192"), QStringLiteral("-o"), target, in});
        ASSERT_GT(pid, 0);
        bool caught = false;
        for (int waited = 0; waited < 60000 && !caught; ++waited) {
            const QByteArray fd = WritingInto(pid, QFile::encodeName(out));
            struct stat st {};
            caught = !fd.isEmpty() && ::stat(fd.constData(), &st) == 0 && st.st_size >= (8 << 20);
            if (!caught)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(caught) << "the save was never seen under way";
        ASSERT_EQ(::kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "it ended by itself: the save was not interrupted";
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(ReadBytes(target), OldContents());
        EXPECT_EQ(EntriesOf(out), QStringList{QStringLiteral("big.h")});
    }
}

// The command line: the failed output is reported, the old file stays, and the other inputs are
// still converted and reported.
class CliSaveFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(qRgb(10, 200, 30));
        for (const char* name : {"a.png", "b.png", "c.png"})
            ASSERT_TRUE(picture.save(Path(name)));
        QDir().mkdir(Path("out"));
    }
    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    QTemporaryDir dir_;
};

TEST_F(CliSaveFailureTest, OntoAFoldersPathFailsThatInputAndConvertsTheOthers)
{
    QDir().mkdir(Path("out/b.bmp"));
    WriteBytes(Path("out/b.bmp/inside"), OldContents());
    const auto r = RunCommand(kExe, {QStringLiteral("-O"), Path("out"), Path("a.png"), Path("b.png"), Path("c.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarvex-bitmap: ") + Path("b.png") + QStringLiteral(": cannot save "))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(QFileInfo(Path("out/a.bmp")).isFile());
    EXPECT_TRUE(QFileInfo(Path("out/c.bmp")).isFile());
    EXPECT_EQ(ReadBytes(Path("out/b.bmp/inside")), OldContents());
}

TEST_F(CliSaveFailureTest, ADiskThatFillsUpFailsEveryOutputAndKeepsTheOldOnes)
{
    for (const char* name : {"out/a.bmp", "out/c.bmp"})
        WriteBytes(Path(name), OldContents());
    // The shell ignores the signal a write past the limit sends, so that the write fails with
    // an error instead, and sets a limit of one block before it runs the program.
    const auto r = RunCommand(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""), kExe,
                               QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("-O"), Path("out"), Path("a.png"),
                               Path("missing.png"), Path("c.png")});
    EXPECT_EQ(r.exitCode, 1);
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << r.err.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("zarvex-bitmap: ") + Path("a.png") + QStringLiteral(": cannot save ") + Path("out/a.bmp") +
                            QStringLiteral(": File too large"));
    EXPECT_EQ(lines[1], QStringLiteral("zarvex-bitmap: ") + Path("missing.png") + QStringLiteral(": File not found or invalid format (no such file)"));
    EXPECT_EQ(lines[2], QStringLiteral("zarvex-bitmap: ") + Path("c.png") + QStringLiteral(": cannot save ") + Path("out/c.bmp") +
                            QStringLiteral(": File too large"));
    for (const char* name : {"out/a.bmp", "out/c.bmp"})
        EXPECT_EQ(ReadBytes(Path(name)), OldContents()) << name;
    EXPECT_EQ(EntriesOf(Path("out")), (QStringList{QStringLiteral("a.bmp"), QStringLiteral("c.bmp")}));
}

// Under a file-size limit the write past it fails with "File too large" instead of the signal
// ending the program: nothing here ignores the signal for it.
TEST_F(CliSaveFailureTest, AFileSizeLimitFailsTheSaveInsteadOfEndingTheProgram)
{
#if defined(ZARVEX_PORTABLE_PLATFORM)
    GTEST_SKIP() << "the fallback without POSIX calls leaves the file-size signal its default action, which ends "
                    "the program";
#endif
    if (!QFileInfo::exists(QStringLiteral("/usr/bin/prlimit")))
        GTEST_SKIP() << "prlimit is not installed";
    WriteBytes(Path("out/a.bmp"), OldContents());
    const auto r = RunCommand(QStringLiteral("/usr/bin/prlimit"),
                              {QStringLiteral("--fsize=1500"), kExe, QStringLiteral("-s"), QStringLiteral("original"),
                               QStringLiteral("-O"), Path("out"), Path("a.png")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(r.err, QStringLiteral("zarvex-bitmap: ") + Path("a.png") + QStringLiteral(": cannot save ") + Path("out/a.bmp") +
                         QStringLiteral(": File too large\n"));
    EXPECT_EQ(ReadBytes(Path("out/a.bmp")), OldContents());
    EXPECT_EQ(EntriesOf(Path("out")), QStringList{QStringLiteral("a.bmp")});
}

TEST_F(CliSaveFailureTest, OntoTheFullDeviceExitsOneAndGoesOn)
{
    const QString device = FullDevice(Path("out"), QStringLiteral("a.bmp"));
    if (device.isEmpty())
        GTEST_SKIP() << "no way to reach /dev/full under a name with an extension";
    const auto r = RunCommand(kExe, {QStringLiteral("-O"), Path("out"), Path("a.png"), Path("b.png")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarvex-bitmap: ") + Path("a.png") + QStringLiteral(": cannot save "))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(IsCharDevice(device, FullDeviceNumber()));
    EXPECT_TRUE(QFileInfo(Path("out/b.bmp")).isFile());
}

TEST_F(CliSaveFailureTest, IntoAReadOnlyFolderFailsAndKeepsTheOldFile)
{
    WriteBytes(Path("out/a.bmp"), OldContents());
    QFile::setPermissions(Path("out"), QFile::ReadOwner | QFile::ExeOwner);
    const bool refuses = RefusesWrites(Path("out"));
    if (refuses) {
        const auto r = RunCommand(kExe, {QStringLiteral("-O"), Path("out"), Path("a.png")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("zarvex-bitmap: ") + Path("a.png") + QStringLiteral(": cannot save "))) << r.err.toStdString();
        EXPECT_EQ(ReadBytes(Path("out/a.bmp")), OldContents());
    }
    QFile::setPermissions(Path("out"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!refuses)
        GTEST_SKIP() << "this user may write into any folder (root); permission bits cannot make one read-only";
}

// An output that is another input of the same run is refused, not overwritten: x.png's output
// beside it is x.bmp, which is also being converted.
TEST_F(CliSaveFailureTest, AnOutputThatIsAnotherInputIsNotOverwritten)
{
    QImage picture(20, 10, QImage::Format_RGB32);
    picture.fill(qRgb(1, 2, 3));
    ASSERT_TRUE(picture.save(Path("x.png")));
    ASSERT_TRUE(picture.save(Path("x.bmp")));
    const QByteArray before = ReadBytes(Path("x.bmp"));
    for (const char* jobs : {"1", "2"}) {
        const auto r = RunCommand(kExe, {QStringLiteral("-j"), QString::fromLatin1(jobs), Path("x.png"), Path("x.bmp")});
        EXPECT_EQ(r.exitCode, 1) << jobs;
        EXPECT_EQ(ReadBytes(Path("x.bmp")), before) << "-j " << jobs << ": " << r.err.toStdString();
    }
}

} // namespace
} // namespace zarvex
