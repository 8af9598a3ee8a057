// A firmware project configured and built against the package that `cmake --install` puts in
// lib/cmake/ZarvexBitmap (and the build tree's copy of it), as its user would: the pictures
// become headers in the build, never at configure time, equal to what the command line makes,
// and a changed picture or option remakes exactly the files it concerns.

#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace zarvex {
namespace {

using testing::CommandResult;
using testing::ReadBytes;
using testing::RunCommand;

const QString kCMake = QStringLiteral(ZARVEX_CMAKE);
const QString kConverter = QStringLiteral(ZARVEX_BITMAP_EXE);

// A small picture with a different colour in every pixel, so that each palette and dither
// choice gives its own indices.
QImage MakePicture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((37 * x + 11 * seed) & 0xFF, (53 * y + 29 * seed) & 0xFF, (17 * (x + y) + seed) & 0xFF));
    return image;
}

QString Show(const CommandResult& r)
{
    return QStringLiteral("exit %1\n--- stdout\n%2--- stderr\n%3").arg(r.exitCode).arg(r.out, r.err);
}

// A header the consumer's build makes.
struct Output {
    const char* name;   // as the build reports it
    const char* header; // where it lands, in the consumer's build folder
};

struct ConsumerCase {
    const char* label;
    const char* generator;
    const char* tool;  // the build tool's path, empty when this machine has none
    bool installTree;  // against a temporary install (then moved) instead of the build tree
};

class CMakeConsumerTest : public ::testing::TestWithParam<ConsumerCase> {
protected:
    void SetUp() override
    {
        if (QString::fromLatin1(GetParam().tool).isEmpty())
            GTEST_SKIP() << GetParam().generator << ": no build tool for it on this machine";
        ASSERT_TRUE(work_.isValid());
        src_ = work_.filePath("src");
        bld_ = work_.filePath("bld");
        ASSERT_TRUE(QDir().mkpath(src_ + "/assets"));
        for (const char* name : {"CMakeLists.txt", "firmware.c", "sprites.c"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(ZARVEX_CONSUMER_SOURCE_DIR "/") + name, src_ + '/' + name));
        ASSERT_TRUE(MakePicture(7, 5, 1).save(src_ + "/assets/logo.png"));
        ASSERT_TRUE(MakePicture(5, 3, 2).save(src_ + "/assets/hero.png"));
        // The icon is a sprite: its left third is transparent.
        QImage icon = MakePicture(9, 6, 3).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < 3; ++x)
                icon.setPixel(x, y, icon.pixel(x, y) & 0x00FFFFFFu);
        ASSERT_TRUE(icon.save(src_ + "/assets/3-dots.png"));
        for (const Sprite& sprite : kSprites)
            ASSERT_TRUE(MakePicture(3 + sprite.seed, 2 + sprite.seed % 3, sprite.seed).save(SpritePath(sprite)));
    }

    // A picture of the FORMAT c call, whose path holds what build tools find awkward.
    struct Sprite {
        const char* file;  // in assets/
        const char* array; // its array and .raw dump
        const char* made;  // as the build reports it
        const char* source; // the .c it makes, in the consumer's build folder
        int seed;
    };
    static constexpr Sprite kSprites[] = {
        {"hero walk.png", "hero_walk", "hero walk.c and hero walk.h", "sprite_art_bitmaps/hero walk.c", 4},
        {"semi;colon.png", "semi_colon", "semi_colon.c and semi_colon.h", "sprite_art_bitmaps/semi_colon.c", 5},
        {"back\\slash.png", "back_slash", "back_slash.c and back_slash.h", "sprite_art_bitmaps/back_slash.c", 6},
        {"quo\"te.png", "quo_te", "quo_te.c and quo_te.h", "sprite_art_bitmaps/quo_te.c", 7},
        {"\xc3\xbc" "ber.png", "ber", "\xc3\xbc" "ber.c and \xc3\xbc" "ber.h", "sprite_art_bitmaps/\xc3\xbc" "ber.c", 8},
    };
    QString SpritePath(const Sprite& sprite) const { return src_ + "/assets/" + QString::fromUtf8(sprite.file); }

    // The prefix the consumer looks in: this build folder, or a copy installed and then moved,
    // to show that the installed package finds the converter from its own place.
    QString PackagePrefix()
    {
        if (!GetParam().installTree)
            return QStringLiteral(ZARVEX_BUILD_DIR);
        const QString first = work_.filePath("first-prefix");
        const CommandResult install = RunCommand(kCMake, {"--install", ZARVEX_BUILD_DIR, "--prefix", first});
        EXPECT_EQ(install.exitCode, 0) << Show(install).toStdString();
        EXPECT_TRUE(QFileInfo::exists(first + "/lib/cmake/ZarvexBitmap/ZarvexBitmapConfig.cmake"));
        EXPECT_TRUE(QFileInfo::exists(first + "/lib/cmake/ZarvexBitmap/ZarvexBitmapConfigVersion.cmake"));
        EXPECT_TRUE(QFileInfo::exists(first + "/lib/cmake/ZarvexBitmap/ZarvexBitmapVocabulary.cmake"));
        // The shell completions, where Debian's bash-completion and zsh look for them.
        EXPECT_TRUE(QFileInfo::exists(first + "/share/bash-completion/completions/zarvex-bitmap"));
        EXPECT_TRUE(QFileInfo::exists(first + "/share/zsh/vendor-completions/_zarvex-bitmap"));
        const QString moved = work_.filePath("moved-prefix");
        EXPECT_TRUE(QDir().rename(first, moved));
        return moved;
    }

    CommandResult Configure(const QStringList& extra = {})
    {
        QStringList args = {"-S", src_, "-B", bld_, "-G", GetParam().generator,
                            "-DCMAKE_MAKE_PROGRAM=" + QString::fromLatin1(GetParam().tool),
                            "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_PREFIX_PATH=" + prefix_};
        return RunCommand(kCMake, args + extra);
    }
    CommandResult Build() { return RunCommand(kCMake, {"--build", bld_}); }

    // The arrays as the built program holds them, one .raw file per header.
    void RunFirmware(const QString& folder)
    {
        ASSERT_TRUE(QDir().mkpath(folder));
        const CommandResult run = RunCommand(bld_ + "/firmware", {folder});
        ASSERT_EQ(run.exitCode, 0) << Show(run).toStdString();
    }

    // The .bin that the command line makes from the same picture with the same options.
    QByteArray Reference(const QString& picture, const QStringList& options)
    {
        const QString bin = work_.filePath("reference.bin");
        QFile::remove(bin);
        const CommandResult r = RunCommand(kConverter, QStringList{"-q"} + options + QStringList{"-o", bin, picture});
        EXPECT_EQ(r.exitCode, 0) << Show(r).toStdString();
        return ReadBytes(bin);
    }

    QDateTime Modified(const QString& path) const
    {
        return QFileInfo(bld_ + '/' + path).fileTime(QFileDevice::FileModificationTime);
    }

    QTemporaryDir work_;
    QString src_, bld_, prefix_;
};

const Output kLogo{"logo.h", "game_art_bitmaps/logo.h"};
const Output kHero{"hero.h", "game_art_bitmaps/hero.h"};
const Output kDots{"3-dots.h", "generated/icons/3-dots.h"};

// The build tool's line for a file made: "zarvex-bitmap: logo.h from assets/logo.png (...)".
bool Made(const CommandResult& build, const char* name)
{
    return build.out.contains(QStringLiteral("zarvex-bitmap: %1 from").arg(QString::fromUtf8(name)));
}
bool Made(const CommandResult& build, const Output& o) { return Made(build, o.name); }

TEST_P(CMakeConsumerTest, BuildsHeadersThatHoldTheConvertersIndicesAndRemakesOnlyWhatChanged)
{
    prefix_ = PackagePrefix();
    ASSERT_FALSE(HasFailure());

    // Configuring converts nothing.
    const CommandResult configured = Configure();
    ASSERT_EQ(configured.exitCode, 0) << Show(configured).toStdString();
    for (const Output& o : {kLogo, kHero, kDots})
        EXPECT_FALSE(QFileInfo::exists(bld_ + '/' + o.header)) << o.header << " made at configure time";
    for (const Sprite& sprite : kSprites)
        EXPECT_FALSE(QFileInfo::exists(bld_ + '/' + QString::fromUtf8(sprite.source))) << sprite.source;

    // The first build makes all three headers, and the program built with them holds exactly
    // the indices of the command line's .bin for the same options.
    const CommandResult first = Build();
    ASSERT_EQ(first.exitCode, 0) << Show(first).toStdString();
    std::printf("---- first build (%s)\n%s", GetParam().label, qPrintable(first.out));
    for (const Output& o : {kLogo, kHero, kDots})
        EXPECT_TRUE(Made(first, o)) << o.name << "\n" << Show(first).toStdString();
    for (const Sprite& sprite : kSprites)
        EXPECT_TRUE(Made(first, sprite.made)) << sprite.made << "\n" << Show(first).toStdString();
    const QStringList vga = {"-s", "original", "-p", "vga", "-d", "floyd-steinberg"};
    const QStringList icon = {"-s", "4x3", "-p", "tv", "-d", "none", "--transparent", "200"};
    RunFirmware(work_.filePath("out1"));
    EXPECT_EQ(ReadBytes(work_.filePath("out1/logo.raw")), Reference(src_ + "/assets/logo.png", vga));
    EXPECT_EQ(ReadBytes(work_.filePath("out1/hero.raw")), Reference(src_ + "/assets/hero.png", vga));
    EXPECT_EQ(ReadBytes(work_.filePath("out1/3-dots.raw")), Reference(src_ + "/assets/3-dots.png", icon));
    EXPECT_EQ(ReadBytes(work_.filePath("out1/logo.raw")).size(), 7 * 5);
    EXPECT_EQ(ReadBytes(work_.filePath("out1/3-dots.raw")).size(), 4 * 3);
    EXPECT_EQ(static_cast<std::uint8_t>(ReadBytes(work_.filePath("out1/3-dots.raw")).at(0)), 200) << "the key";
    EXPECT_TRUE(ReadBytes(bld_ + '/' + kDots.header).contains("static const uint8_t icon_3_dots["));
    // Each sprite's array, defined once in the library, holds the command line's indices.
    const QStringList sprite = {"-s", "original", "-p", "tv", "-d", "none"};
    for (const Sprite& s : kSprites) {
        const QString dump = work_.filePath("out1/" + QString::fromLatin1(s.array) + ".raw");
        EXPECT_EQ(ReadBytes(dump), Reference(SpritePath(s), sprite)) << s.file;
        EXPECT_FALSE(ReadBytes(dump).isEmpty()) << s.file;
    }
    EXPECT_TRUE(ReadBytes(bld_ + "/sprite_art_bitmaps/semi_colon.h").contains("extern const uint8_t semi_colon["));

    // Nothing changed: nothing is converted again.
    const CommandResult idle = Build();
    ASSERT_EQ(idle.exitCode, 0) << Show(idle).toStdString();
    for (const Output& o : {kLogo, kHero, kDots})
        EXPECT_FALSE(Made(idle, o)) << o.name << "\n" << Show(idle).toStdString();
    for (const Sprite& s : kSprites)
        EXPECT_FALSE(Made(idle, s.made)) << s.made << "\n" << Show(idle).toStdString();

    // A touched picture remakes its own header and no other. Its time is set a second past the
    // header's, so that a file system with coarse times sees it as newer.
    const QDateTime logoBefore = Modified(kLogo.header);
    const QDateTime heroBefore = Modified(kHero.header);
    const QDateTime dotsBefore = Modified(kDots.header);
    std::vector<QDateTime> spritesBefore;
    for (const Sprite& s : kSprites)
        spritesBefore.push_back(Modified(QString::fromUtf8(s.source)));
    const Sprite& touchedSprite = kSprites[1]; // the one whose path holds a ";"
    const QDateTime touchTime = std::max(QDateTime::currentDateTime(), logoBefore.addSecs(1));
    for (const QString& path : {src_ + "/assets/logo.png", SpritePath(touchedSprite)}) {
        QFile picture(path);
        ASSERT_TRUE(picture.open(QIODevice::ReadWrite));
        ASSERT_TRUE(picture.setFileTime(touchTime, QFileDevice::FileModificationTime));
    }
    // The outputs made next must not be older than their pictures, or a later build would make
    // them again.
    while (QDateTime::currentDateTime() <= touchTime)
        QThread::msleep(20);
    const CommandResult touched = Build();
    ASSERT_EQ(touched.exitCode, 0) << Show(touched).toStdString();
    std::printf("---- after touching assets/logo.png (%s)\n%s", GetParam().label, qPrintable(touched.out));
    EXPECT_TRUE(Made(touched, kLogo)) << Show(touched).toStdString();
    EXPECT_FALSE(Made(touched, kHero)) << Show(touched).toStdString();
    EXPECT_FALSE(Made(touched, kDots)) << Show(touched).toStdString();
    EXPECT_GT(Modified(kLogo.header), logoBefore);
    EXPECT_EQ(Modified(kHero.header), heroBefore);
    EXPECT_EQ(Modified(kDots.header), dotsBefore);
    for (std::size_t k = 0; k < std::size(kSprites); ++k) {
        const Sprite& s = kSprites[k];
        const bool touchedOne = &s == &touchedSprite;
        EXPECT_EQ(Made(touched, s.made), touchedOne) << s.made << "\n" << Show(touched).toStdString();
        if (touchedOne) {
            EXPECT_GT(Modified(QString::fromUtf8(s.source)), spritesBefore[k]);
        } else {
            EXPECT_EQ(Modified(QString::fromUtf8(s.source)), spritesBefore[k]) << s.source;
        }
    }

    // A changed option remakes the pictures of the call that has it, also with a build tool
    // that does not compare command lines (make), and the arrays follow.
    const CommandResult reconfigured = Configure({"-DART_PALETTE=tv"});
    ASSERT_EQ(reconfigured.exitCode, 0) << Show(reconfigured).toStdString();
    const CommandResult retuned = Build();
    ASSERT_EQ(retuned.exitCode, 0) << Show(retuned).toStdString();
    EXPECT_TRUE(Made(retuned, kLogo)) << Show(retuned).toStdString();
    EXPECT_TRUE(Made(retuned, kHero)) << Show(retuned).toStdString();
    EXPECT_FALSE(Made(retuned, kDots)) << Show(retuned).toStdString();
    for (const Sprite& s : kSprites)
        EXPECT_FALSE(Made(retuned, s.made)) << s.made;
    const QStringList tv = {"-s", "original", "-p", "tv", "-d", "floyd-steinberg"};
    RunFirmware(work_.filePath("out2"));
    EXPECT_EQ(ReadBytes(work_.filePath("out2/logo.raw")), Reference(src_ + "/assets/logo.png", tv));
    EXPECT_EQ(ReadBytes(work_.filePath("out2/hero.raw")), Reference(src_ + "/assets/hero.png", tv));
    EXPECT_NE(ReadBytes(work_.filePath("out2/logo.raw")), ReadBytes(work_.filePath("out1/logo.raw")));
}

INSTANTIATE_TEST_SUITE_P(
    Generators, CMakeConsumerTest,
    ::testing::Values(ConsumerCase{"NinjaBuildTree", "Ninja", ZARVEX_NINJA, false},
                      ConsumerCase{"MakeMovedInstall", "Unix Makefiles", ZARVEX_MAKE, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Mistakes in a call stop the configure step with a line naming the call, before any build,
// with the build tree's package and with an installed one, whose choices were written from the
// option table when the converter was built.
TEST(CMakePackageCallTest, BadCallsStopTheConfigureStep)
{
    struct Case {
        const char* call;
        const char* message;
    };
    const Case cases[] = {
        {"zarvex_add_bitmaps(a PALETTE ega SOURCES p.png)", "PALETTE is tavo2, vga or tv, not 'ega'"},
        {"zarvex_add_bitmaps(a DITHER atkinson SOURCES p.png)", "DITHER is none, floyd-steinberg or sierra-2-4a"},
        {"zarvex_add_bitmaps(a SIZE 0x5 SOURCES p.png)", "SIZE is original or WIDTHxHEIGHT"},
        {"zarvex_add_bitmaps(a FORMAT gif SOURCES p.png)", "FORMAT is h, c, bin, png or bmp, not 'gif'"},
        {"zarvex_add_bitmaps(a SYMBOL_PREFIX 9x SOURCES p.png)", "SYMBOL_PREFIX '9x' cannot start a C identifier"},
        {"zarvex_add_bitmaps(a TRANSPARENT 256 SOURCES p.png)", "TRANSPARENT is an index from 0 to 255, not '256'"},
        {"zarvex_add_bitmaps(a TRANSPARENT -1 SOURCES p.png)", "TRANSPARENT is an index from 0 to 255, not '-1'"},
        {"zarvex_add_bitmaps(a SYMBOL_PREFIX _x SOURCES p.png)", "SYMBOL_PREFIX '_x' cannot start a C identifier"},
        {"zarvex_add_bitmaps(a SYMBOL_PREFIX a__ SOURCES p.png)", "SYMBOL_PREFIX 'a__' cannot start a C identifier"},
        {"zarvex_add_bitmaps(a PALETTE vga)", "no SOURCES given"},
        {"zarvex_add_bitmaps(a COLOURS 16 SOURCES p.png)", "unknown arguments: COLOURS 16"},
        // Two pictures that make one file, also where the file system ignores case.
        {"zarvex_add_bitmaps(a SOURCES x/p.png y/p.jpg)", "x/p.png and y/p.jpg would both make p.h"},
        {"zarvex_add_bitmaps(a FORMAT bin SOURCES logo.png Logo.png)",
         "logo.png and Logo.png would make logo.bin and Logo.bin, one file where the file system ignores case; "
         "rename one of them"},
        // Two arrays, or an array and another's macro, of one name in upper case.
        {"zarvex_add_bitmaps(a SOURCES \"hero walk.png\" hero_walk.png)",
         "hero walk.png and hero_walk.png would both define HERO_WALK (the names are compared in upper case, as the "
         "macros are); rename one of them, or convert one in a call of its own with another SYMBOL_PREFIX"},
        {"zarvex_add_bitmaps(a FORMAT c SOURCES logo.png logo-.png)", "logo.png and logo-.png would both define LOGO "},
        {"zarvex_add_bitmaps(a SOURCES logo.png LOGO_WIDTH.png)", "logo.png and LOGO_WIDTH.png would both define LOGO_WIDTH "},
        {"zarvex_add_bitmaps(a SYMBOL_PREFIX s_ SOURCES 1.png _1.png)", "1.png and _1.png would both define S_1 "},
        {"zarvex_add_bitmaps(a SOURCES 3d.png bitmap_3d.png)", "3d.png and bitmap_3d.png would both define BITMAP_3D "},
    };
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString installed = work.filePath("installed");
    const CommandResult install = RunCommand(kCMake, {"--install", ZARVEX_BUILD_DIR, "--prefix", installed});
    ASSERT_EQ(install.exitCode, 0) << Show(install).toStdString();
    for (const QString& prefix : {QStringLiteral(ZARVEX_BUILD_DIR), installed}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(prefix.toStdString() + ": " + c.call);
            QTemporaryDir src(work.filePath("src-XXXXXX"));
            testing::WriteBytes(src.filePath("CMakeLists.txt"),
                                QByteArray("cmake_minimum_required(VERSION 3.19)\nproject(bad NONE)\n"
                                           "find_package(ZarvexBitmap REQUIRED)\n") + c.call + "\n");
            const CommandResult r = RunCommand(kCMake, {"-S", src.path(), "-B", src.filePath("bld"),
                                                        "-DCMAKE_PREFIX_PATH=" + prefix});
            EXPECT_NE(r.exitCode, 0) << Show(r).toStdString();
            EXPECT_TRUE(r.err.simplified().contains(QString::fromLatin1(c.message))) << Show(r).toStdString();
        }
    }
}

// FORMAT c in a project that enables C++ only: the sources are compiled as C++, and two files
// that include the header share one array with C linkage.
TEST(CMakePackageCallTest, FormatCBuildsInAProjectWithoutC)
{
    if (QString::fromLatin1(ZARVEX_NINJA).isEmpty())
        GTEST_SKIP() << "Ninja: no build tool for it on this machine";
    QTemporaryDir src;
    ASSERT_TRUE(src.isValid());
    ASSERT_TRUE(MakePicture(6, 4, 9).save(src.filePath("logo.png")));
    testing::WriteBytes(src.filePath("CMakeLists.txt"),
                        "cmake_minimum_required(VERSION 3.19)\nproject(cxx_only LANGUAGES CXX)\n"
                        "find_package(ZarvexBitmap REQUIRED)\n"
                        "zarvex_add_bitmaps(art FORMAT c SIZE original SOURCES logo.png)\n"
                        "add_executable(firmware main.cpp other.cpp)\n"
                        "target_link_libraries(firmware PRIVATE art)\n");
    testing::WriteBytes(src.filePath("other.cpp"), "#include \"logo.h\"\nconst uint8_t* other() { return logo; }\n");
    testing::WriteBytes(src.filePath("main.cpp"),
                        "#include \"logo.h\"\nconst uint8_t* other();\n"
                        "int main() { return other() == logo && sizeof logo == LOGO_WIDTH * LOGO_HEIGHT ? 0 : 1; }\n");
    const QString bld = src.filePath("bld");
    const CommandResult configured = RunCommand(kCMake, {"-S", src.path(), "-B", bld, "-G", "Ninja",
                                                         "-DCMAKE_MAKE_PROGRAM=" ZARVEX_NINJA,
                                                         "-DCMAKE_PREFIX_PATH=" ZARVEX_BUILD_DIR});
    ASSERT_EQ(configured.exitCode, 0) << Show(configured).toStdString();
    const CommandResult built = RunCommand(kCMake, {"--build", bld});
    ASSERT_EQ(built.exitCode, 0) << Show(built).toStdString();
    EXPECT_TRUE(built.out.contains("Building CXX object CMakeFiles/art.dir/art_bitmaps/logo.c.o")) << Show(built).toStdString();
    const CommandResult ran = RunCommand(bld + "/firmware", {});
    EXPECT_EQ(ran.exitCode, 0) << Show(ran).toStdString();
}

// The converter runs on the build machine: a project cross-compiled for a 32-bit board (whose
// pointer size differs from the converter's) still accepts the package.
TEST(CMakePackageCallTest, AcceptedByA32BitCrossBuild)
{
    QTemporaryDir src;
    ASSERT_TRUE(src.isValid());
    testing::WriteBytes(src.filePath("CMakeLists.txt"),
                        "cmake_minimum_required(VERSION 3.19)\nproject(board NONE)\nset(CMAKE_SIZEOF_VOID_P 4)\n"
                        "find_package(ZarvexBitmap 1.0 REQUIRED)\n"
                        "zarvex_add_bitmaps(art SOURCES logo.png)\n");
    const CommandResult r = RunCommand(kCMake, {"-S", src.path(), "-B", src.filePath("bld"),
                                                "-DCMAKE_PREFIX_PATH=" ZARVEX_BUILD_DIR});
    EXPECT_EQ(r.exitCode, 0) << Show(r).toStdString();
}

} // namespace
} // namespace zarvex
