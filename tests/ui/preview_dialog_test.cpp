// The preview-and-save dialog: one conversion while it initialises, the preview at the
// result's own size, and saving through the save dialog; and the real dialogs behind the seam.

#include "ui/preview_dialog.h"
#include "imaging/write/bmp_writer.h"
#include "imaging/write/c_header.h"
#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "imaging/write/png_writer.h"
#include "imaging/write/raw_indices.h"
#include "imaging/qt/qt_bridge.h"
#include "ui/dialog_services.h"
#include "dialog_test_support.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

namespace zarvex::ui {
namespace {

using testing::App;
using testing::FakeDialogServices;
using testing::ShownMessage;
using testing::Warning;

// Fixture holding a scratch folder, one source picture and scripted dialog answers. Dialogs made
// by Open use source_ by address and are given services_, so they must be destroyed before the
// fixture; the tests keep them in local unique_ptrs, which end with the test body.
class PreviewDialogTest : public ::testing::Test {
protected:
    // The comma operator evaluates App() first, drops its result and only then makes the picture.
    PreviewDialogTest() : source_((App(), ImageFromQImage(testing::MakeTestPicture(47, 33)))) {}

    // Fills in the job before calling OnInitDialog by hand, because the conversion runs in there
    // and reads the settings. There is no modal loop, so the caller can inspect the finished
    // dialog straight away.
    std::unique_ptr<CSaveTavo2BitmapDlg> Open(int width, int height, PaletteMode palette = PaletteMode::Tavo2,
                                              DitherMode dither = DitherMode::None)
    {
        auto dialog = std::make_unique<CSaveTavo2BitmapDlg>(services_);
        dialog->m_job.settings = {&source_, width, height, dither, palette};
        dialog->OnInitDialog();
        return dialog;
    }
    // Only builds a path inside the scratch folder; nothing is created on disk.
    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }

    // QTemporaryDir deletes the folder and its contents when the fixture ends, so files saved by
    // one test are not seen by the next.
    QTemporaryDir dir_;
    SourceImage source_;
    FakeDialogServices services_;
};

TEST_F(PreviewDialogTest, ConvertsOnceAndShowsTheResultAtItsOwnSize)
{
    // No width here is a multiple of four, so an 8-bit QImage row carries padding bytes (161
    // pixels take 164 bytes), and a copy that ignored the row stride would show up.
    const struct {
        int width, height;
        PaletteMode palette;
        DitherMode dither;
    } cases[] = {
        {47, 33, PaletteMode::Tavo2, DitherMode::None},
        {161, 7, PaletteMode::Vga, DitherMode::FloydSteinberg},
        {5, 3, PaletteMode::Tv, DitherMode::Sierra24A},
        {1, 1, PaletteMode::Vga, DitherMode::Sierra24A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        auto dialog = Open(c.width, c.height, c.palette, c.dither);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Zarvex Bitmap"));
        EXPECT_EQ(dialog->ConversionResult(), ConversionStatus::Ok);
        // A second job with the same settings is converted independently of the dialog. The ASSERT
        // stops the test if that fails, since there would be nothing to compare with.
        ConversionJob expected;
        expected.settings = dialog->m_job.settings;
        ASSERT_EQ(RunConversion(expected), ConversionStatus::Ok);
        EXPECT_EQ(ToQImage(dialog->m_job.indexedImage), ToQImage(expected.indexedImage));

        ASSERT_EQ(dialog->m_preview, dialog->Control(id::kPreview));
        // QImage equality also compares the format, so both sides are brought to RGB32 and only
        // the colours decide.
        const QImage shown = dialog->m_preview->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, ToQImage(expected.indexedImage).convertToFormat(QImage::Format_RGB32));
        // The label is larger than the picture by a one-pixel frame on each side: 47 x 33 gives 49
        // x 35.
        EXPECT_EQ(dialog->m_preview->size(), QSize(c.width, c.height) + QSize(2, 2));
        // services_ is shared by the whole loop and not cleared here, so a message from an earlier
        // case would fail this too.
        EXPECT_TRUE(services_.messages.empty());
    }
}

TEST_F(PreviewDialogTest, ThePreviewKeepsOneByteAPixel)
{
    // The preview holds the indices with their colour table, not a 32-bit copy four times the
    // size of the result; it still shows the palette's colours.
    auto dialog = Open(161, 7, PaletteMode::Vga);
    // QPixmap::fromImage normally converts an indexed image to a display format unless told not
    // to, so the format is checked first. With both sides indexed, they can then be compared
    // without conversion.
    const QImage held = dialog->m_preview->pixmap().toImage();
    EXPECT_EQ(held.format(), QImage::Format_Indexed8);
    EXPECT_EQ(held, ToQImage(dialog->m_job.indexedImage));
}

TEST_F(PreviewDialogTest, ALargeResultIsClippedAndTheDialogKeepsItsSize)
{
    // The small result supplies the reference size and position that the large one must reproduce.
    auto small = Open(10, 10);
    const QSize dialogSize = small->size();
    const QPoint place = small->m_preview->pos();
    auto large = Open(1600, 1200);
    EXPECT_EQ(large->size(), dialogSize);
    // Equal minimum and maximum sizes mean that the dialog cannot be resized, by the user or by a
    // layout.
    EXPECT_EQ(large->minimumSize(), dialogSize);
    EXPECT_EQ(large->maximumSize(), dialogSize);
    EXPECT_EQ(large->m_preview->pos(), place);
    EXPECT_EQ(large->m_preview->pixmap().size(), QSize(1600, 1200));
    // The label keeps its full width and reaches past the dialog's right edge. Clipping is left to
    // the parent widget, so the pixmap is neither scaled nor cut.
    EXPECT_GT(large->m_preview->geometry().right(), dialogSize.width());
}

TEST_F(PreviewDialogTest, SavesByExtensionAndConfirms)
{
    auto dialog = Open(13, 9, PaletteMode::Vga, DitherMode::FloydSteinberg);
    // One expected encoding serves both out.bmp and UPPER.BMP, which shows that the case of the
    // extension does not matter.
    const QByteArray bmp = EncodeBmp8(dialog->m_job.indexedImage);
    ASSERT_FALSE(bmp.isEmpty());
    // The failing cases leave messages empty because their warning is checked piece by piece in
    // the loop, not against this list.
    const struct {
        QString answer;
        bool written;
        std::vector<ShownMessage> messages;
    } cases[] = {
        {Path("out.bmp"), true, {{QStringLiteral("Save to file complete."), MessageIcon::None}}},
        {Path("UPPER.BMP"), true, {{QStringLiteral("Save to file complete."), MessageIcon::None}}},
        {Path("out.png"), true, {{QStringLiteral("Save to file complete."), MessageIcon::None}}},
        {Path("out.nosuchformat"), false, {}},
        {Path("missing-folder/out.bmp"), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        services_.messages.clear();
        // The answer has to be queued before the click, as the save handler asks for the file name
        // while the click is being processed.
        services_.saveAnswers.push_back(c.answer);
        // Clicking the real button also tests its connection to the handler; later tests call the
        // handler directly.
        dialog->Controls().Get<QPushButton>(id::kSaveAsBmp)->click();
        EXPECT_EQ(QFile::exists(c.answer), c.written);
        if (c.written) {
            EXPECT_EQ(services_.messages, c.messages);
        } else {
            // A warning that names the file and says why; no file, no temporary left behind.
            ASSERT_EQ(services_.messages.size(), 1u);
            EXPECT_EQ(services_.messages[0].icon, MessageIcon::Warning);
            EXPECT_TRUE(services_.messages[0].text.contains(QDir::toNativeSeparators(c.answer)));
            // value(1) yields an empty string when there is no second line, so a message without a
            // reason fails the check instead of reading past the end of the list.
            EXPECT_GT(services_.messages[0].text.split(QLatin1Char('\n')).value(1).size(), 0);
        }
    }
    EXPECT_EQ(zarvex::testing::ReadBytes(Path("out.bmp")), bmp);
    EXPECT_EQ(zarvex::testing::ReadBytes(Path("UPPER.BMP")), bmp);
    // The PNG is decoded and compared by colour here; its exact bytes are compared in the firmware
    // formats test.
    QImage png(Path("out.png"));
    EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32),
              ToQImage(dialog->m_job.indexedImage).convertToFormat(QImage::Format_RGB32));
    // The three files are out.bmp, UPPER.BMP and out.png. Hidden files are counted so that a
    // leftover temporary would raise the number.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 3);

    // Saving again rewrites the same image; the conversion is not repeated.
    QFile::remove(Path("out.bmp"));
    // The first out.bmp has just been removed, so the bytes read below can only come from this
    // second save.
    services_.saveAnswers.push_back(Path("out.bmp"));
    dialog->OnBnClickedSaveAsBmp();
    EXPECT_EQ(zarvex::testing::ReadBytes(Path("out.bmp")), bmp);
    EXPECT_EQ(services_.saveSuffixes.back(), QStringLiteral("bmp"));
    std::vector<QString> labels;
    for (const FileFilter& f : services_.saveFilters)
        labels.push_back(f.label);
    EXPECT_EQ(labels, (std::vector<QString>{"Bitmap File (*.bmp)", "All Files (*.*)"}));
}

TEST_F(PreviewDialogTest, FirmwareFormatsRecordTheCommandLinesNames)
{
    // The strings are the exact spellings expected in the C header for these enumerators;
    // Sierra24A, for example, must appear as sierra-2-4a.
    const struct {
        PaletteMode palette;
        DitherMode dither;
        const char* paletteName;
        const char* ditherName;
    } cases[] = {
        {PaletteMode::Tavo2, DitherMode::None, "tavo2", "none"},
        {PaletteMode::Vga, DitherMode::FloydSteinberg, "vga", "floyd-steinberg"},
        {PaletteMode::Tv, DitherMode::Sierra24A, "tv", "sierra-2-4a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paletteName);
        auto dialog = Open(21, 11, c.palette, c.dither);
        const IndexedImage& image = dialog->m_job.indexedImage;
        const EncodeDetails details{QString::fromUtf8(c.paletteName), QString::fromUtf8(c.ditherName)};
        // The expected bytes come from calling the encoders directly on the dialog's own image.
        // File names repeat for each palette, so from the second case on the saves also replace
        // existing files.
        const struct {
            const char* name;
            QByteArray expected;
        } files[] = {
            {"logo.h", EncodeCHeader(image, CIdentifierFor(Path("logo.h")), details)},
            {"logo.bin", EncodeRawIndices(image)},
            {"logo.png", EncodeIndexedPng(image)},
            {"logo.bmp", EncodeBmp8(image)},
        };
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            // An encoder that failed with an empty result must stop the test here, or two empty
            // byte arrays could later compare equal.
            ASSERT_FALSE(f.expected.isEmpty());
            services_.messages.clear();
            services_.saveAnswers.push_back(Path(f.name));
            dialog->OnBnClickedSaveAsBmp();
            EXPECT_EQ(services_.messages, (std::vector{ShownMessage{QStringLiteral("Save to file complete."), MessageIcon::None}}));
            EXPECT_EQ(zarvex::testing::ReadBytes(Path(f.name)), f.expected);
        }
        // The byte comparison alone would still pass if the encoder ignored the details, since
        // both sides use it. Searching for the names proves that they reach the text.
        const QByteArray header = zarvex::testing::ReadBytes(Path("logo.h"));
        EXPECT_TRUE(header.contains(c.paletteName)) << header.left(300).toStdString();
        EXPECT_TRUE(header.contains(c.ditherName)) << header.left(300).toStdString();
    }
}

TEST_F(PreviewDialogTest, PictureIsDrawnPixelForPixel)
{
    auto dialog = Open(19, 13, PaletteMode::Vga, DitherMode::FloydSteinberg);
    // grab() paints the widget itself, so this covers scaling and alignment, which looking at the
    // stored pixmap would miss.
    const QImage drawn = dialog->m_preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = ToQImage(dialog->m_job.indexedImage).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), expected.size() + QSize(2, 2));
    // Copying from (1, 1) skips the frame: the 19 x 13 picture sits inside a 21 x 15 grab.
    EXPECT_EQ(drawn.copy(1, 1, expected.width(), expected.height()), expected);
}

TEST_F(PreviewDialogTest, CancelledSaveDoesNothing)
{
    auto dialog = Open(8, 8);
    dialog->OnBnClickedSaveAsBmp(); // no answer scripted: Cancel
    EXPECT_TRUE(services_.messages.empty());
    // Listing hidden files as well would reveal a temporary made before the user had chosen a
    // name.
    EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(PreviewDialogTest, ASizeThatCannotBeConvertedOpensEmptyWithAMessage)
{
    // 99999 x 99999 is 9,999,800,001 pixels, more than a 32-bit int can count, and 2147483647 is
    // the largest such int, so adding even one to that width would overflow.
    const struct {
        int width, height;
        ConversionStatus status;
    } cases[] = {
        {99999, 99999, ConversionStatus::ScaledCopyFailed},
        {2147483647, 120, ConversionStatus::ScaledCopyFailed},
    };
    for (const auto& c : cases) {
        services_.messages.clear();
        auto dialog = Open(c.width, c.height);
        EXPECT_EQ(dialog->ConversionResult(), c.status);
        EXPECT_TRUE(dialog->m_preview->pixmap().isNull());
        // The warning is already there when Open returns, so it was raised during initialisation.
        // The expected text comes from the same function the next test checks for wording.
        EXPECT_EQ(services_.messages,
                  (std::vector{ShownMessage{ConversionProblemMessage(c.status, c.width, c.height), MessageIcon::Warning}}));
        services_.messages.clear();
        // A name is scripted in case the handler asks for one. Whether or not it is used, the
        // outcome must be one warning and no file.
        services_.saveAnswers.push_back(Path("empty.bmp"));
        dialog->OnBnClickedSaveAsBmp();
        EXPECT_FALSE(QFile::exists(Path("empty.bmp")));
        ASSERT_EQ(services_.messages.size(), 1u);
        EXPECT_EQ(services_.messages[0].icon, MessageIcon::Warning);
    }
}

TEST(ConversionProblemMessageTest, SaysWhatHappened)
{
    const struct {
        ConversionStatus status;
        const char* contains; // nullptr: no message
    } cases[] = {
        {ConversionStatus::Ok, nullptr},
        {ConversionStatus::ScaledCopyFailed, "could not be converted at 12 x 34 pixels"},
        {ConversionStatus::IndexedImageFailed, "could not be converted at 12 x 34 pixels"},
        {ConversionStatus::NoSource, "could not be converted"},
        {ConversionStatus::DitherMemoryFailed, "without dithering"},
    };
    for (const auto& c : cases) {
        // Width and height differ so that a message with the two swapped would not match "12 x
        // 34".
        const QString m = ConversionProblemMessage(c.status, 12, 34);
        if (c.contains)
            EXPECT_TRUE(m.contains(QString::fromUtf8(c.contains))) << m.toStdString();
        else
            EXPECT_TRUE(m.isEmpty());
    }
}

TEST(QtDialogServicesTest, FiltersOfTheResourceForm)
{
    // The last entry shows the syntax: "One|*.a||" splits at the bars into the label One and the
    // pattern *.a, and the closing bars add no further entry.
    const struct {
        const char* filter;
        std::vector<std::pair<QString, QStringList>> entries;
    } cases[] = {
        {kLoadFilter,
         {{QStringLiteral("Pictures (*.bmp;*.jpg;*.png)"), {"*.bmp", "*.jpg", "*.png"}},
          {QStringLiteral("All Files (*.*)"), {"*.*"}}}},
        {kSaveFilter,
         {{QStringLiteral("Bitmap File (*.bmp)"), {"*.bmp"}}, {QStringLiteral("All Files (*.*)"), {"*.*"}}}},
        {"", {}},
        {"One|*.a||", {{QStringLiteral("One"), {"*.a"}}}},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseFilterString(QString::fromUtf8(c.filter));
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(parsed.size(), c.entries.size()) << c.filter;
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            EXPECT_EQ(parsed[i].label, c.entries[i].first);
            EXPECT_EQ(parsed[i].patterns, c.entries[i].second);
        }
    }
}

TEST(QtDialogServicesTest, TheRealDialogsAsTheyWouldShow)
{
    // This test has no fixture to do it, and Qt needs an application object before a widget is
    // built.
    App();
    QTemporaryDir dir;
    const QString last = dir.filePath(QStringLiteral("cat.png"));
    // The dialog is built but not run, so its set-up can be read without a modal loop.
    auto open = QtDialogServices::MakeOpenDialog(nullptr, last, ParseFilterString(QString::fromUtf8(kLoadFilter)));
    EXPECT_EQ(open->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(open->nameFilters(), (QStringList{"Pictures (*.bmp;*.jpg;*.png)", "All Files (*.*)"}));
    EXPECT_EQ(open->selectedNameFilter(), QStringLiteral("Pictures (*.bmp;*.jpg;*.png)"));
    EXPECT_TRUE(open->defaultSuffix().isEmpty());
    // The dialog starts in the folder of the last file, although cat.png itself does not exist.
    // Both paths go through QDir so that they compare in the same form.
    EXPECT_EQ(QDir(open->directory()).absolutePath(), QDir(dir.path()).absolutePath());

    auto save = QtDialogServices::MakeSaveDialog(nullptr, QStringLiteral("bmp"), ParseFilterString(QString::fromUtf8(kSaveFilter)));
    EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(save->defaultSuffix(), QStringLiteral("bmp"));
    EXPECT_FALSE(save->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(save->nameFilters(), (QStringList{"Bitmap File (*.bmp)", "All Files (*.*)"}));
    EXPECT_EQ(save->selectedNameFilter(), QStringLiteral("Bitmap File (*.bmp)"));

    // A name typed without an extension gets the one of the chosen format; All Files gives it
    // the default one again.
    const struct {
        const char* filter;
        const char* suffix;
    } choices[] = {
        {"All Files (*.*)", "bmp"}, {"Bitmap File (*.bmp)", "bmp"},
    };
    for (const auto& c : choices) {
        // Emitting the signal by hand stands in for the user picking a filter; it runs the
        // connected slots without changing the selection in the dialog.
        emit save->filterSelected(QString::fromUtf8(c.filter));
        EXPECT_EQ(save->defaultSuffix(), QString::fromUtf8(c.suffix)) << c.filter;
    }

    const struct {
        MessageIcon icon;
        QMessageBox::Icon expected;
    } boxes[] = {{MessageIcon::Warning, QMessageBox::Warning}, {MessageIcon::None, QMessageBox::NoIcon}};
    for (const auto& b : boxes) {
        auto box = QtDialogServices::MakeMessageBox(nullptr, QStringLiteral("Save to file complete."), b.icon);
        EXPECT_EQ(box->windowTitle(), QCoreApplication::applicationName());
        EXPECT_EQ(box->text(), QStringLiteral("Save to file complete."));
        EXPECT_EQ(box->icon(), b.expected);
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    }
    // The caption is the executable's base name.
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("ui_test"));
}

// What a failed save tells the user, word for word: the sentences are made here from the codes
// and data that the image layer returns.
TEST_F(PreviewDialogTest, AFailedSaveSaysWhyInTheEditorsWords)
{
    auto dialog = Open(13, 9);
    // The folder's name ends in .bmp, so the extension is accepted and the failure has to come
    // from the target itself.
    ASSERT_TRUE(QDir().mkdir(Path("folder.bmp")));
    struct Case {
        QString answer;
        QString reason;
    };
    std::vector<Case> cases = {
        {Path("out.nosuchformat"), QStringLiteral("no encoder writes .nosuchformat files")},
        {Path("noextension"), QStringLiteral("the file name has no extension that names a format")},
        {Path("folder.bmp"), Path("folder.bmp") + QStringLiteral(" is a folder")},
    };
    // On Linux, writes to /dev/full fail with ENOSPC, so a link to it acts as a full disk under a
    // .bmp name. The case is added only if the link can be created.
    if (QFile::link(QStringLiteral("/dev/full"), Path("full.bmp")))
        cases.push_back({Path("full.bmp"), QStringLiteral("No space left on device")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        services_.messages.clear();
        services_.saveAnswers.push_back(c.answer);
        dialog->OnBnClickedSaveAsBmp();
        // The two-argument arg() replaces both markers in one pass, so a percent sign and digit in
        // the path would not be taken for a marker.
        const QString expected = QStringLiteral("Could not save %1.\n%2").arg(QDir::toNativeSeparators(c.answer), c.reason);
        EXPECT_EQ(services_.messages, (std::vector<ShownMessage>{{expected, MessageIcon::Warning}}));
    }
    // The reasons that need an image no dialog can hold, from their codes.
    EXPECT_EQ(SaveFailureMessage(QStringLiteral("a.bmp"), {SaveStatus::TooLarge, "bmp"}),
              QStringLiteral("Could not save a.bmp.\nthe image is too large for a BMP file"));
    // The status alone picks this sentence; the format name appears in the TooLarge text above but
    // not here.
    EXPECT_EQ(SaveFailureMessage(QStringLiteral("a.jpg"), {SaveStatus::OutOfMemory, "jpg"}),
              QStringLiteral("Could not save a.jpg.\nnot enough memory to encode the image"));
    // Code 0 means no system error is known, and with no library words either, the general
    // sentence is used.
    EXPECT_EQ(SaveFailureMessage(QStringLiteral("a.jpg"), SaveResult::WriteFailure(0)),
              QStringLiteral("Could not save a.jpg.\nthe file could not be written completely (the disk may be full)"));
}

// A failed write can carry both the system's error and a library's words: the most specific
// cause is told, in the order the command line keeps too.
TEST_F(PreviewDialogTest, AFailedWriteWithTwoCausesTellsTheMostSpecific)
{
    const QString words = QStringLiteral("the writer's own words");
    // For these codes the system error outranks the library's words: ENOSPC with words still gives
    // the strerror text. The words are used only when the code is 0.
    const struct {
        SaveResult result;
        QString reason;
    } cases[] = {
        {SaveResult::WriteFailure(EISDIR, words), QStringLiteral("a.bmp is a folder")},
        {SaveResult::WriteFailure(ENOSPC, words), QString::fromLocal8Bit(std::strerror(ENOSPC))},
        {SaveResult::WriteFailure(EISDIR), QStringLiteral("a.bmp is a folder")},
        {SaveResult::WriteFailure(0, words), words},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.toStdString());
        // Comparing as std::string lets a failure print readable text.
        EXPECT_EQ(SaveFailureMessage(QStringLiteral("a.bmp"), c.result).toStdString(),
                  "Could not save a.bmp.\n" + c.reason.toStdString());
    }
}

} // namespace
} // namespace zarvex::ui
