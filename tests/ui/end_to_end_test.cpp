// The whole path of a user: load a picture in the main dialog, choose size, palette and
// dithering, create, save, and compare the file byte for byte with what zarvex-bitmap writes
// for the same settings.

#include "run_command.h"
#include "test_files.h"
#include "ui/main_dialog.h"
#include "ui/preview_dialog.h"
#include "dialog_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace zarvex::ui {
namespace {

using testing::App;
using testing::FakeDialogServices;

// Each case drives a new dialog and one run of the command on the same 97 x 61 picture, so a
// difference in the bytes comes from the settings' path through the dialog or the command.
TEST(EndToEndTest, SavedBitmapMatchesTheCommandLine)
{
    App();
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.png"));
    ASSERT_TRUE(testing::MakeTestPicture(97, 61).save(input));

    // Each row states one setting twice: as control ids and box texts for the dialog, and as
    // strings for the command line. Both halves must describe the same conversion, or the files
    // differ for no fault of the code.
    const struct {
        int resize;
        const char* customX;
        const char* customY;
        int palette;
        int dither;
        const char* size;
        const char* paletteName;
        const char* ditherName;
    } cases[] = {
        {id::k160x120, "", "", id::kTavo2, id::kDitherNone, "160x120", "tavo2", "none"},
        {id::k320x240, "", "", id::kVga, id::kFloydSteinberg, "320x240", "vga", "floyd-steinberg"},
        {id::kNoResize, "", "", id::kTv, id::kSierra24A, "original", "tv", "sierra-2-4a"},
        {id::kCustom, "37", "21", id::kTv, id::kFloydSteinberg, "37x21", "tv", "floyd-steinberg"},
        {id::kCustom, "5", "3", id::kVga, id::kSierra24A, "5x3", "vga", "sierra-2-4a"},
        {id::kNoResize, "", "", id::kTavo2, id::kSierra24A, "original", "tavo2", "sierra-2-4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.paletteName + " " + c.ditherName);
        FakeDialogServices services;
        CTavo2_ResourceEditorDlg dialog(services);
        dialog.OnInitDialog();
        const auto click = [&](int id) { dialog.Controls().Get<QAbstractButton>(id)->click(); };
        // The answer has to be queued before the click, because the click asks for the path at
        // once.
        services.openAnswers.push_back(input);
        click(id::kLoadSourceImage);
        // The boxes are filled before the click on Custom, since that click is what applies the
        // typed size; text typed after it would wait for another action.
        if (*c.customX) {
            dialog.Controls().Get<QLineEdit>(id::kCustomX)->setText(QString::fromUtf8(c.customX));
            dialog.Controls().Get<QLineEdit>(id::kCustomY)->setText(QString::fromUtf8(c.customY));
        }
        click(c.resize);
        click(c.palette);
        click(c.dither);

        const QString saved = dir.filePath(QStringLiteral("editor.bmp"));
        // Removed so that a file left by the case before cannot stand in for a save that did not
        // happen.
        QFile::remove(saved);
        services.saveAnswers.push_back(saved);
        // Stands in for the user inside the preview. It must be set before the click on Create,
        // which runs the preview and returns when it ends. The save happens here, and the Rejected
        // result then ends the run.
        services.onModal = [](QDialog& d) {
            qobject_cast<CSaveTavo2BitmapDlg*>(&d)->Controls().Get<QPushButton>(id::kSaveAsBmp)->click();
            return int(QDialog::Rejected);
        };
        click(id::kCreateBitmap);
        ASSERT_EQ(services.modalRuns, std::vector<QString>{QStringLiteral("zarvex::ui::CSaveTavo2BitmapDlg")});
        ASSERT_EQ(services.messages, (std::vector{testing::ShownMessage{QStringLiteral("Save to file complete."), MessageIcon::None}}));

        const QString expected = dir.filePath(QStringLiteral("cli.bmp"));
        const auto r = zarvex::testing::RunCommand(
            QStringLiteral(ZARVEX_BITMAP_EXE),
            {QStringLiteral("-s"), QString::fromUtf8(c.size), QStringLiteral("-p"), QString::fromUtf8(c.paletteName),
             QStringLiteral("-d"), QString::fromUtf8(c.ditherName), QStringLiteral("-o"), expected, input});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray bytes = zarvex::testing::ReadBytes(saved);
        // Guards the comparison below, as two empty arrays would be equal.
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(bytes, zarvex::testing::ReadBytes(expected));
    }
}

} // namespace
} // namespace zarvex::ui
