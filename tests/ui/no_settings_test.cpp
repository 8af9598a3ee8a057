// The program stores nothing: the real open and save dialogs, made, moved about and closed as
// start-up makes them, leave HOME and XDG_CONFIG_HOME as empty as they were. Qt's own file
// dialog would otherwise keep its history, last folder and view in QtProject.conf there.

#include "ui/application.h"
#include "ui/dialog_services.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <string>

namespace zarvex::ui {
namespace {

// Everything inside folder, hidden files and folders included, one path a line.
std::string Contents(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found.join(QLatin1Char('\n')).toStdString();
}

// Once the file dialog that is about to run modally is up, shows it folder (which puts it in
// the dialog's history) and cancels it. Returns whether a file dialog was seen.
void CancelNextFileDialog(const QString& folder, bool& seen)
{
    QTimer::singleShot(0, [folder, &seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        seen = dialog != nullptr;
        if (dialog == nullptr)
            return;
        dialog->setDirectory(folder);
        dialog->reject();
    });
}

TEST(NoSettingsTest, FileDialogsLeaveHomeAndConfigEmpty)
{
    QTemporaryDir home;
    QTemporaryDir config;
    QTemporaryDir pictures; // where the user goes in the dialogs
    ASSERT_TRUE(home.isValid() && config.isValid() && pictures.isValid());
    // Before the application object and before any QSettings: Qt reads them once.
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());

    static char program[] = "Tavo2_ResourceEditor";
    char* argv[] = {program, nullptr};
    {
        CTavo2_ResourceEditorApp app(1, argv);
        QtDialogServices services;
        const auto loadFilters = ParseFilterString(QString::fromUtf8(kLoadFilter));
        const auto saveFilters = ParseFilterString(QString::fromUtf8(kSaveFilter));
        for (int round = 0; round < 2; ++round) { // the second round reads what the first left
            bool seen = false;
            CancelNextFileDialog(pictures.path(), seen);
            EXPECT_EQ(services.AskOpenFileName(nullptr, pictures.filePath(QStringLiteral("cat.png")), loadFilters),
                      std::nullopt);
            EXPECT_TRUE(seen);
            seen = false;
            CancelNextFileDialog(pictures.path(), seen);
            EXPECT_EQ(services.AskSaveFileName(nullptr, QStringLiteral("bmp"), saveFilters), std::nullopt);
            EXPECT_TRUE(seen);
        }

        // What the file dialog does when it closes, said outright: it is refused, not stored.
        QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
        settings.setValue(QStringLiteral("FileDialog/lastVisited"), pictures.path());
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::AccessError);
    }
    EXPECT_EQ(Contents(home.path()), "");
    EXPECT_EQ(Contents(config.path()), "");
    EXPECT_EQ(Contents(pictures.path()), "");
}

} // namespace
} // namespace zarvex::ui
