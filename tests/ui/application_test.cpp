// Start-up: what the application object says about the program to the system.

#include "ui/application.h"

#include <gtest/gtest.h>

#include <optional>

#include <QFile>
#include <QIcon>
#include <QRegularExpression>

namespace zarvex::ui {
namespace {

TEST(ApplicationTest, NamesTheProgramAndItsDesktopEntry)
{
    static char program[] = "/opt/zarvex/bin/Tavo2_ResourceEditor";
    static char extra[] = "--style=fusion"; // the tool takes no arguments; nothing reaches Qt
    char* argv[] = {program, extra, nullptr};
    CTavo2_ResourceEditorApp app(2, argv);
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("zarvex-bitmap-editor"));
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Tavo2_ResourceEditor"));
    EXPECT_EQ(QCoreApplication::arguments(), QStringList{QString::fromLatin1(program)});
    EXPECT_FALSE(QGuiApplication::windowIcon().isNull());
}

// The installed launcher promises only what the program does: it starts the editor, which takes
// no file, so it passes none and claims no file types; and it names the window class that Qt
// gives the window on X11 (the application's name), so that docks tie the window to it.
TEST(ApplicationTest, TheDesktopEntryKeepsItsPromises)
{
    QFile file(QStringLiteral(ZARVEX_DESKTOP_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString entry = QString::fromUtf8(file.readAll());
    const auto value = [&entry](const char* key) {
        const auto match = QRegularExpression(QStringLiteral("^%1=(.*)$").arg(QLatin1String(key)),
                                              QRegularExpression::MultilineOption)
                               .match(entry);
        return match.hasMatch() ? std::optional<QString>(match.captured(1)) : std::nullopt;
    };
    EXPECT_EQ(value("Exec"), QStringLiteral("Tavo2_ResourceEditor"));
    EXPECT_EQ(value("MimeType"), std::nullopt);

    static char program[] = "/usr/bin/Tavo2_ResourceEditor";
    char* argv[] = {program, nullptr};
    CTavo2_ResourceEditorApp app(1, argv);
    EXPECT_EQ(value("StartupWMClass"), QCoreApplication::applicationName());
    EXPECT_EQ(value("Icon"), QGuiApplication::desktopFileName());
}

} // namespace
} // namespace zarvex::ui
