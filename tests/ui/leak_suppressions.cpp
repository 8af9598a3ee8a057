// For the sanitizer build: Qt's font handling leaves fontconfig's caches to the end of the
// process. That memory belongs to the system library, not to the code under test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
