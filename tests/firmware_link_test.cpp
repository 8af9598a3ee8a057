// The C outputs built into firmware with the toolchains that users build with: avr-gcc for an
// ATmega328P (2 KB of RAM), arm-none-eabi-gcc for a Cortex-M0 with newlib, and the host's own
// compiler. Each test reads the linked program's sections with size and nm, as a user checks
// where the bytes went. A toolchain that is not installed skips its test, saying which.

#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "run_command.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace zarvex {
namespace {

using testing::CommandResult;
using testing::RunCommand;
using testing::WriteBytes;

// The tool's path as CMake found it; empty when this machine has none.
struct Tool {
    QString path;
    const char* name;
    bool Missing() const { return path.isEmpty(); }
};

const Tool kAvrGcc{QStringLiteral(ZARVEX_TEST_AVR_GCC), "avr-gcc"};
const Tool kAvrSize{QStringLiteral(ZARVEX_TEST_AVR_SIZE), "avr-size"};
const Tool kArmGcc{QStringLiteral(ZARVEX_TEST_ARM_GCC), "arm-none-eabi-gcc"};
const Tool kArmGxx{QStringLiteral(ZARVEX_TEST_ARM_GXX), "arm-none-eabi-g++"};
const Tool kArmNm{QStringLiteral(ZARVEX_TEST_ARM_NM), "arm-none-eabi-nm"};
const Tool kArmObjdump{QStringLiteral(ZARVEX_TEST_ARM_OBJDUMP), "arm-none-eabi-objdump"};
const Tool kHostCxx{QStringLiteral(ZARVEX_TEST_CXX), "the host C++ compiler"};
const Tool kHostNm{QStringLiteral(ZARVEX_TEST_NM), "nm"};
const Tool kClang{QStringLiteral(ZARVEX_TEST_CLANG), "clang"};

// The first tool of the list that is missing, as a reason to skip; empty when all are there.
std::string MissingTool(std::initializer_list<Tool> tools)
{
    for (const Tool& tool : tools)
        if (tool.Missing())
            return std::string(tool.name) + " is not installed (Debian: gcc-avr avr-libc, gcc-arm-none-eabi "
                                            "libnewlib-arm-none-eabi, clang)";
    return {};
}

std::string Show(const CommandResult& r)
{
    return QStringLiteral("exit %1\n%2%3").arg(r.exitCode).arg(r.out, r.err).toStdString();
}

// A picture of width x height different indices, as the converter would have made it.
IndexedImage MakeImage(int width, int height)
{
    IndexedImage image;
    EXPECT_TRUE(image.Create(width, height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.RowBytes(y)[x] = static_cast<std::uint8_t>((7 * x + 13 * y) & 0xFF);
    return image;
}

// The size of a section in `size -A` output, or -1 when it lists none.
long SectionSize(const QString& sizeOutput, const QString& section)
{
    const QRegularExpression row(QStringLiteral("^%1\\s+(\\d+)\\s").arg(QRegularExpression::escape(section)),
                                 QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = row.match(sizeOutput);
    return m.hasMatch() ? m.captured(1).toLong() : -1;
}

// The lines of nm output that name symbol.
QStringList NmLines(const QString& nmOutput, const QString& symbol)
{
    QStringList lines;
    for (const QString& line : nmOutput.split(QLatin1Char('\n')))
        if (line.section(QLatin1Char(' '), -1) == symbol)
            lines << line;
    return lines;
}

// A 64 x 48 picture takes 3072 bytes: more than the ATmega328P's 2 KB of RAM, where avr-gcc puts
// a const array unless it is marked for flash.
TEST(AvrLinkTest, APictureLargerThanRamLinksIntoFlashWithTheHookSetToProgmem)
{
    if (const std::string missing = MissingTool({kAvrGcc, kAvrSize}); !missing.empty())
        GTEST_SKIP() << missing;
    QTemporaryDir dir;
    ASSERT_TRUE(Encode(MakeImage(64, 48), dir.filePath(QStringLiteral("logo.h")), {}).ok());
    // The firmware reads every byte, so that none of the array can be left out.
    WriteBytes(dir.filePath(QStringLiteral("main.c")),
               "#include <avr/pgmspace.h>\n"
               "#include \"logo.h\"\n"
               "volatile uint8_t sink;\n"
               "int main(void)\n"
               "{\n"
               "    for (uint16_t i = 0; i < LOGO_WIDTH * LOGO_HEIGHT; ++i)\n"
               "        sink += pgm_read_byte(&logo[i]);\n"
               "    return 0;\n"
               "}\n");
    const QStringList build = {"-mmcu=atmega328p", "-Os", "-Wall", "-Wextra", "-Werror", "main.c", "-o"};

    const CommandResult inFlash =
        RunCommand(kAvrGcc.path, QStringList{"-DZARVEX_BITMAP_ATTRIBUTE=PROGMEM"} + build + QStringList{"flash.elf"},
                   dir.path());
    ASSERT_EQ(inFlash.exitCode, 0) << Show(inFlash);
    const CommandResult sizes = RunCommand(kAvrSize.path, {"-A", "flash.elf"}, dir.path());
    ASSERT_EQ(sizes.exitCode, 0) << Show(sizes);
    std::printf("---- avr-size -A flash.elf\n%s", qPrintable(sizes.out));
    const long data = SectionSize(sizes.out, QStringLiteral(".data"));
    EXPECT_GE(data, 0) << sizes.out.toStdString();
    EXPECT_LT(data, 1024) << sizes.out.toStdString();
    EXPECT_GE(SectionSize(sizes.out, QStringLiteral(".text")), 64 * 48) << sizes.out.toStdString();

    // The same firmware without the hook: the array goes to RAM, which it overflows.
    const CommandResult inRam = RunCommand(kAvrGcc.path, build + QStringList{"ram.elf"}, dir.path());
    std::printf("---- without the hook\n%s", qPrintable(inRam.err));
    EXPECT_NE(inRam.exitCode, 0) << Show(inRam);
    EXPECT_TRUE(inRam.err.contains(QStringLiteral("not within region `data'")) ||
                inRam.err.contains(QStringLiteral("region `data' overflowed")))
        << Show(inRam);
}

// Names made from awkward file names: clang, which knows the rules, finds no reserved identifier
// or macro in any C output, as C or as C++ (which also reserves every name holding "__").
TEST(ReservedNameTest, ClangFindsNoReservedNameInTheOutputsOfAwkwardFileNames)
{
    if (const std::string missing = MissingTool({kClang}); !missing.empty())
        GTEST_SKIP() << missing;
    const char* const names[] = {"sprite (1)", "__x__", "_Logo", "a__b", "caf\u00e9", "int", "2 (copy)", "-dash-", "x_"};
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("extern")));
    QByteArray plainIncludes, externIncludes;
    EncodeDetails declaration;
    declaration.declarationOnly = true;
    for (const char* name : names) {
        const QString file = QString::fromUtf8(name);
        ASSERT_TRUE(Encode(MakeImage(3, 2), dir.filePath(file + QStringLiteral(".h")), {}).ok()) << name;
        ASSERT_TRUE(Encode(MakeImage(3, 2), dir.filePath(file + QStringLiteral(".c")), {}).ok()) << name;
        ASSERT_TRUE(Encode(MakeImage(3, 2), dir.filePath(QStringLiteral("extern/") + file + QStringLiteral(".h")),
                           declaration)
                        .ok())
            << name;
        plainIncludes += QByteArray("#include \"") + name + ".h\"\n";
        externIncludes += QByteArray("#include \"extern/") + name + ".h\"\n";
    }
    WriteBytes(dir.filePath(QStringLiteral("plain.c")), plainIncludes);
    WriteBytes(dir.filePath(QStringLiteral("declared.c")), externIncludes);
    QStringList units = {QStringLiteral("plain.c"), QStringLiteral("declared.c")};
    for (const char* name : names)
        units << QString::fromUtf8(name) + QStringLiteral(".c");
    const QStringList strict = {"-fsyntax-only", "-Wall", "-Wextra", "-pedantic", "-Wreserved-identifier",
                                "-Wreserved-macro-identifier", "-Wno-unused-const-variable", "-Werror"};
    for (const char* language : {"c", "c++"}) {
        for (const QString& unit : units) {
            SCOPED_TRACE(std::string(language) + " " + unit.toStdString());
            const CommandResult r =
                RunCommand(kClang.path, QStringList{"-x", language} + strict + QStringList{"./" + unit}, dir.path());
            EXPECT_EQ(r.exitCode, 0) << Show(r);
        }
    }
}

// The .c output and the header made with --extern, used from a C file and a C++ file of one
// program: the array is there once, with C linkage, in a read-only section.
struct LinkCase {
    const char* label;
    const Tool* cc;
    const Tool* cxx;
    const Tool* linker; // the C driver where no C++ library is installed for the board (none is needed)
    QStringList target; // the options for the board, for every step
    QStringList cOnly;
    QStringList cxxOnly;
    QStringList link;
    const Tool* nm;
    const Tool* objdump;   // reads the placed section; nullptr when the array stays in .rodata
    const char* attribute; // ZARVEX_BITMAP_ATTRIBUTE, or nullptr to leave the default
    const char* section;   // the section the attribute places the array in
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class SharedArrayLinkTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(SharedArrayLinkTest, OneDefinitionServesCAndCxxFiles)
{
    const LinkCase& c = GetParam();
    if (const std::string missing = MissingTool({*c.cc, *c.cxx, *c.linker, *c.nm}); !missing.empty())
        GTEST_SKIP() << missing;
    if (c.objdump != nullptr && c.objdump->Missing())
        GTEST_SKIP() << MissingTool({*c.objdump});

    QTemporaryDir dir;
    const IndexedImage image = MakeImage(61, 47);
    EncodeDetails declaration{QStringLiteral("vga"), QStringLiteral("none")};
    declaration.declarationOnly = true;
    ASSERT_TRUE(Encode(image, dir.filePath(QStringLiteral("logo.c")), {QStringLiteral("vga"), QStringLiteral("none")}).ok());
    ASSERT_TRUE(Encode(image, dir.filePath(QStringLiteral("logo.h")), declaration).ok());
    std::uint32_t expected = 0;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            expected += image.RowBytes(y)[x];

    // Both files sum the array; main returns 0 when both sums are the picture's.
    WriteBytes(dir.filePath(QStringLiteral("use_c.c")),
               "#include \"logo.h\"\n"
               "unsigned long sum_in_cxx(void);\n"
               "static unsigned long sum_in_c(void)\n"
               "{\n"
               "    unsigned long s = 0;\n"
               "    for (unsigned i = 0; i < LOGO_WIDTH * LOGO_HEIGHT; ++i)\n"
               "        s += logo[i];\n"
               "    return s;\n"
               "}\n"
               "int main(void) { return sum_in_c() == " + QByteArray::number(expected) +
                   "ul && sum_in_cxx() == sum_in_c() ? 0 : 1; }\n");
    WriteBytes(dir.filePath(QStringLiteral("use_cxx.cpp")),
               "#include \"logo.h\"\n"
               "extern \"C\" unsigned long sum_in_cxx(void);\n"
               "unsigned long sum_in_cxx(void)\n"
               "{\n"
               "    unsigned long s = 0;\n"
               "    for (const uint8_t v : logo)\n"
               "        s += v;\n"
               "    return s;\n"
               "}\n");

    const QStringList warnings = {"-Wall", "-Wextra", "-Werror"};
    QStringList hook;
    if (c.attribute != nullptr)
        hook << QStringLiteral("-DZARVEX_BITMAP_ATTRIBUTE=") + QLatin1String(c.attribute);
    auto run = [&](const Tool& tool, const QStringList& arguments) {
        const CommandResult r = RunCommand(tool.path, c.target + arguments, dir.path());
        EXPECT_EQ(r.exitCode, 0) << Show(r);
        return r.exitCode == 0;
    };
    ASSERT_TRUE(run(*c.cc, c.cOnly + warnings + hook + QStringList{"-pedantic", "-c", "logo.c", "-o", "logo.o"}));
    ASSERT_TRUE(run(*c.cc, c.cOnly + warnings + QStringList{"-c", "use_c.c", "-o", "use_c.o"}));
    ASSERT_TRUE(run(*c.cxx, c.cxxOnly + warnings + QStringList{"-c", "use_cxx.cpp", "-o", "use_cxx.o"}));
    ASSERT_TRUE(run(*c.linker, c.link + QStringList{"logo.o", "use_c.o", "use_cxx.o", "-o", "firmware.elf"}));

    const CommandResult symbols = RunCommand(c.nm->path, {"firmware.elf"}, dir.path());
    ASSERT_EQ(symbols.exitCode, 0) << Show(symbols);
    const QStringList lines = NmLines(symbols.out, QStringLiteral("logo"));
    std::printf("---- nm firmware.elf (%s)\n%s\n", c.label, qPrintable(lines.join(QLatin1Char('\n'))));
    ASSERT_EQ(lines.size(), 1) << symbols.out.toStdString();
    EXPECT_EQ(lines.front().section(QLatin1Char(' '), 1, 1), QStringLiteral("R")) << lines.front().toStdString();

    if (c.objdump != nullptr) {
        const CommandResult headers = RunCommand(c.objdump->path, {"-h", "firmware.elf"}, dir.path());
        const QRegularExpression row(QStringLiteral("\\s%1\\s+([0-9a-f]+)\\s+([0-9a-f]+)\\s.*2\\*\\*(\\d+)\\n\\s+(.*)\\n")
                                         .arg(QRegularExpression::escape(QLatin1String(c.section))));
        const QRegularExpressionMatch m = row.match(headers.out);
        ASSERT_TRUE(m.hasMatch()) << headers.out.toStdString();
        std::printf("---- objdump -h: %s\n", qPrintable(m.captured(0).simplified()));
        EXPECT_EQ(m.captured(1).toULong(nullptr, 16), std::size_t(61 * 47));
        EXPECT_GE(m.captured(3).toInt(), 2); // aligned to 4
        EXPECT_TRUE(m.captured(4).contains(QStringLiteral("READONLY"))) << m.captured(4).toStdString();
    }
    if (c.label == std::string("Host")) {
        const CommandResult ran = RunCommand(dir.filePath(QStringLiteral("firmware.elf")), {});
        EXPECT_EQ(ran.exitCode, 0) << Show(ran);
    }
}

const QStringList kCortexM0 = {"-mcpu=cortex-m0", "-mthumb", "-Os"};
const QStringList kNoRuntime = {"-fno-exceptions", "-fno-rtti"};
INSTANTIATE_TEST_SUITE_P(
    Toolchains, SharedArrayLinkTest,
    ::testing::Values(LinkCase{"Host", &kHostCxx, &kHostCxx, &kHostCxx, {}, {"-x", "c", "-std=c99"}, {"-x", "c++", "-std=c++17"},
                               {}, &kHostNm, nullptr, nullptr, nullptr},
                      LinkCase{"CortexM0", &kArmGcc, &kArmGxx, &kArmGcc, kCortexM0, {}, kNoRuntime, {"--specs=nosys.specs"},
                               &kArmNm, nullptr, nullptr, nullptr},
                      LinkCase{"CortexM0InASectionOfItsOwn", &kArmGcc, &kArmGxx, &kArmGcc, kCortexM0, {}, kNoRuntime,
                               {"--specs=nosys.specs"}, &kArmNm, &kArmObjdump,
                               "__attribute__((section(\".assets\"), aligned(4)))", ".assets"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
} // namespace zarvex
