// Start-up: what the application object says about the program to the system.

#include "ui/application.h"

#include <gtest/gtest.h>

#include <QIcon>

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

} // namespace
} // namespace zarvex::ui
