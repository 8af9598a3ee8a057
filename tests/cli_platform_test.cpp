// The command line's set-up of the process: what the decoding libraries print by their default
// handlers stays off standard error, and nothing else is held back, a crash's last words included.

#include "cli/platform.h"
#include "imaging/qt_formats.h"
#include "imaging/tiff_formats.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <unistd.h>

namespace zarvex::cli {
namespace {

// Each piece is one write to the C library's stderr stream, as one fprintf call makes it.
void WriteToStderrAndExit(std::initializer_list<const char*> pieces)
{
    PrepareProcess();
    for (const char* piece : pieces)
        std::fputs(piece, stderr);
    std::_Exit(0);
}

// A pattern that matches exactly text, all of the child's standard error.
std::string Exactly(const std::string& text)
{
    std::string pattern = "^";
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

TEST(PrepareProcessTest, LibpngsLinesAreDroppedAndEveryOtherLinePasses)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the stream is filtered with the GNU C library only";
#endif
    const struct {
        std::initializer_list<const char*> pieces;
        const char* expected;
    } cases[] = {
        // libpng's default error handler: the text, then the newline on its own.
        {{"libpng error: IHDR: CRC error", "\n"}, ""},
        {{"libpng warning: iCCP: known incorrect sRGB profile\n"}, ""},
        {{"libpng ", "error: split where it was not expected\n", "ours\n"}, "ours\n"},
        {{"libpng error: one\nkept in the same write\n"}, "kept in the same write\n"},
        // A line that starts as libpng's would and then is not.
        {{"libpng", "ish, and no library's\n"}, "libpngish, and no library's\n"},
        {{"libpng errors are listed below\n"}, "libpng errors are listed below\n"},
        {{"terminate called after throwing an instance of 'std::bad_alloc'\n", "  what():  std::bad_alloc\n"},
         "terminate called after throwing an instance of 'std::bad_alloc'\n  what():  std::bad_alloc\n"},
    };
    for (const auto& c : cases)
        EXPECT_EXIT(WriteToStderrAndExit(c.pieces), ::testing::ExitedWithCode(0), Exactly(c.expected))
            << c.expected;
}

// The start of a line that is none of libpng's is written at once, not held for its newline:
// a process that aborts next still shows it, and so what goes straight to the descriptor.
TEST(PrepareProcessTest, ACrashesLastWordsAreNotHeldBack)
{
    EXPECT_DEATH(
        {
            PrepareProcess();
            std::fputs("libpng warning: dropped\n", stderr);
            const char report[] = "==1==ERROR: AddressSanitizer: written to the descriptor\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, report, sizeof report - 1);
            std::fputs("Assertion failed, no newline yet", stderr);
            std::abort();
        },
        "^==1==ERROR: AddressSanitizer: written to the descriptor\nAssertion failed, no newline yet$");
}

// libtiff's default handlers print to standard error, and Qt's TIFF plugin leaves them in place.
// The process does not link libtiff; every provider that brings it in puts them aside when it is
// made ready: the TIFF reader and Qt's readers linked into a program, and each module that the
// command line opens (called through its entry point, as the loader calls it).
struct LibtiffBringer {
    const char* name;
    void (*makeReady)();
};

class LibtiffIsSilencedTest : public ::testing::TestWithParam<LibtiffBringer> {};

// Opens a module as the loader does and calls its entry point, which takes what args holds.
template <class... Arguments>
void CallEntryOf(const char* module, const char* entry, Arguments... arguments)
{
    void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        std::_Exit(1);
    }
    using Entry = const void* (*)(Arguments...);
    const auto call = reinterpret_cast<Entry>(::dlsym(handle, entry));
    if (call == nullptr || call(arguments...) == nullptr)
        std::_Exit(1);
}

TEST_P(LibtiffIsSilencedTest, ItsDefaultHandlersPrintNothing)
{
    EXPECT_EXIT(
        {
            PrepareProcess();
            GetParam().makeReady();
            TIFFError("TIFFReadDirectory", "Failed to read directory at offset %d", 8);
            TIFFWarning("TIFFReadDirectory", "Unknown field with tag %d encountered", 16661);
            std::fputs("ours\n", stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), Exactly("ours\n"));
}

const LibtiffBringer kLibtiffBringers[] = {
    {"TheLinkedTiffReader", [] { static_cast<void>(LoadTiffFormats()); }},
    {"QtsLinkedReaders", [] { static_cast<void>(LoadQtFormats()); }},
#if defined(ZARVEX_TIFF_READER_MODULE_FILE)
    {"TheTiffReadersModule", [] { CallEntryOf(ZARVEX_TIFF_READER_MODULE_FILE, "zarvex_tiff_reader"); }},
    {"QtsModule",
     [] { CallEntryOf(ZARVEX_QT_FORMATS_MODULE_FILE, "zarvex_qt_formats", static_cast<const TiffFormats* (*)()>(nullptr)); }},
#endif
};

INSTANTIATE_TEST_SUITE_P(EachProvider, LibtiffIsSilencedTest, ::testing::ValuesIn(kLibtiffBringers),
                         [](const ::testing::TestParamInfo<LibtiffBringer>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zarvex::cli
