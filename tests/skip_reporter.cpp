// Records why a test was skipped, one line a test, in a file that ctest prints after its summary
// (print_skipped.cmake): ctest shows no output of a skipped test, not even with
// --output-on-failure, so the reason that GTEST_SKIP() gives would be lost. Linked into every
// test program.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

class SkipReporter final : public ::testing::EmptyTestEventListener {
    // At the test's end, when gtest no longer holds its lock over the results.
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        const ::testing::TestResult* result = test.result();
        if (result == nullptr || !result->Skipped())
            return;
        std::string reason;
        for (int i = 0; i < result->total_part_count(); ++i)
            if (const ::testing::TestPartResult& part = result->GetTestPartResult(i); part.skipped())
                reason += part.message() != nullptr ? part.message() : "";
        for (char& c : reason)
            if (c == '\n')
                c = ' ';
        if (std::FILE* log = std::fopen(ZARVEX_SKIP_LOG, "a")) {
            std::fprintf(log, "  %s.%s: %s\n", test.test_suite_name(), test.name(),
                         reason.empty() ? "(no reason given)" : reason.c_str());
            std::fclose(log);
        }
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipReporter);
    return true;
}();

} // namespace
