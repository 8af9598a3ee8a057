// Linked into every editor test program: before any test runs, HOME and the XDG folders point
// at a new empty folder of the program's own, removed when it ends, so that nothing a test
// does (a file dialog, a font cache) can write into the real user's configuration.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

namespace {

struct TestHome {
    TestHome()
    {
        const QByteArray home = dir.path().toLocal8Bit();
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_STATE_HOME", home + "/.local/state");
    }
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/zarvex-ui-test-home.XXXXXX")};
};

const TestHome testHome;

} // namespace
