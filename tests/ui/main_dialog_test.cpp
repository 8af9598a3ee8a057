// The main editor dialog driven as a user drives it: clicks on its controls, file dialogs and
// message boxes answered by the fake services.

#include "ui/main_dialog.h"
#include "ui/about_dialog.h"
#include "ui/preview_dialog.h"
#include "ui/resources.h"
#include "dialog_test_support.h"
#include "../png_builder.h"
#include "imaging/qt/qt_bridge.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QContextMenuEvent>

namespace zarvex::ui {
namespace {

using testing::App;
using testing::FakeDialogServices;
using testing::ShownMessage;
using testing::Warning;

// What a run of the preview dialog was handed.
struct PreviewRun {
    // Copied while the preview still exists. Its source member is a pointer, so it stays usable as
    // long as the main dialog that owns the picture.
    ConversionSettings settings;
    ConversionStatus status;
};

// The fixture gives each test a freshly initialised dialog, a temporary directory with two good
// pictures and one bad file, and fake services that answer in place of the user. Tests queue
// answers, act through the helpers, then look at the messages, modal runs and previews recorded on
// the way.
class MainDialogTest : public ::testing::Test {
protected:
    // The comma expression creates the application first and then yields services_ as the
    // argument, because no widget may be constructed before the application object exists.
    MainDialogTest() : dialog_((App(), services_))
    {
        // Called by hand because the dialog is not run modally here; the tests look at the state
        // this call sets up.
        dialog_.OnInitDialog();
        testing::MakeTestPicture(640, 480).save(Path("cat.png"));
        testing::MakeTestPicture(40, 30).save(Path("small.png"));
        // Carries a picture's extension but holds plain text, so it gets past any choice by name
        // and fails in the decoder.
        QFile text(Path("notes.png"));
        text.open(QIODevice::WriteOnly);
        text.write("not a picture");
        // Runs in place of each modal dialog. A preview is noted with its settings and conversion
        // result; for another dialog, such as About, the cast gives null and nothing is noted.
        // Both end as rejected.
        services_.onModal = [this](QDialog& d) {
            if (auto* preview = qobject_cast<CSaveTavo2BitmapDlg*>(&d))
                previews_.push_back({preview->m_job.settings, preview->ConversionResult()});
            return int(QDialog::Rejected);
        };
    }

    QString Path(const char* name) const { return dir_.filePath(QString::fromUtf8(name)); }
    void Click(int id) { dialog_.Controls().Get<QAbstractButton>(id)->click(); }
    void Type(int id, const char* text) { dialog_.Controls().Get<QLineEdit>(id)->setText(QString::fromUtf8(text)); }
    QString BoxText(int id) { return dialog_.Controls().Get<QLineEdit>(id)->text(); }
    bool IsChecked(int id) { return dialog_.Controls().Get<QAbstractButton>(id)->isChecked(); }
    QString Status() { return dialog_.Controls().Get<QLabel>(id::kStatus)->text(); }
    // The size of the pixmap, not of the control, which is larger by its border: a 160 x 120 copy
    // sits in a 162 x 122 control.
    QSize PictureSize() { return dialog_.m_picture->pixmap().size(); }
    // Queues the answer first, since the click consumes it. A click with no answer queued counts
    // as a cancelled file dialog.
    void Load(const char* name)
    {
        services_.openAnswers.push_back(Path(name));
        Click(id::kLoadSourceImage);
    }
    // The size the next conversion will use, which may differ from what the boxes show until the
    // typed text is applied.
    QSize Target() const { return {dialog_.m_nTargetWidth, dialog_.m_nTargetHeight}; }
public:
    // These three are public because a test takes their addresses as &MainDialogTest::..., and C++
    // does not let a derived class name a protected member that way through its base.
    void ClickSet() { Click(id::kSet); }
    void ClickCustom() { Click(id::kCustom); }
    void LoadSmall() { Load("small.png"); }

protected:

    // The order of these members matters: services_ is constructed before dialog_, which is given
    // it, and is destroyed after it.
    QTemporaryDir dir_;
    FakeDialogServices services_;
    CTavo2_ResourceEditorDlg dialog_;
    std::vector<PreviewRun> previews_;
};

TEST_F(MainDialogTest, FirstShowState)
{
    for (int id : {id::k160x120, id::kDitherNone, id::kTavo2})
        EXPECT_TRUE(IsChecked(id)) << id;
    for (int id : {id::k320x240, id::kNoResize, id::kCustom, id::kFloydSteinberg, id::kSierra24A, id::kVga, id::kTv})
        EXPECT_FALSE(IsChecked(id)) << id;
    EXPECT_EQ(BoxText(id::kCustomX), QStringLiteral("160"));
    EXPECT_EQ(BoxText(id::kCustomY), QStringLiteral("120"));
    EXPECT_EQ(Status(), QString());
    EXPECT_EQ(dialog_.windowTitle(), QStringLiteral("Zarvex Bitmap Editor"));
    ASSERT_NE(dialog_.m_picture, nullptr);
    EXPECT_EQ(dialog_.m_picture, dialog_.Control(id::kPicture));
    // Converted first because comparing two QImage objects also compares their formats, so equal
    // colours in another format would count as different.
    EXPECT_EQ(dialog_.m_picture->pixmap().toImage().convertToFormat(QImage::Format_RGB888), PlaceholderPicture());
    EXPECT_TRUE(dialog_.m_image.IsNull());
    EXPECT_TRUE(dialog_.m_strLastPath.isEmpty());
    EXPECT_FALSE(dialog_.windowIcon().isNull());
    EXPECT_FALSE(dialog_.OnQueryDragIcon().isNull());

    ASSERT_NE(dialog_.WindowMenu(), nullptr);
    const QList<QAction*> actions = dialog_.WindowMenu()->actions();
    // Asserted, not just expected, because the next line reads the item before the last.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text(), QStringLiteral("&About Tavo2_ResourceEditor..."));

    auto* ok = dialog_.Controls().Get<QPushButton>(id::kOk);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_FALSE(ok->isEnabled());
    // The dialog is not shown in this test, so isVisible() would be false for each control.
    // isVisibleTo() tells whether the button itself was hidden within the dialog.
    EXPECT_FALSE(ok->isVisibleTo(&dialog_));
    EXPECT_FALSE(dialog_.Control(id::kCancel)->isVisibleTo(&dialog_));
}

// The check for a picture comes before the preview is run, so the warning is the whole effect of
// the click.
TEST_F(MainDialogTest, CreateBeforeAnyLoadOpensNothing)
{
    Click(id::kCreateBitmap);
    EXPECT_EQ(services_.messages, (std::vector{Warning("You must load an image first.")}));
    EXPECT_TRUE(services_.modalRuns.empty());
}

TEST_F(MainDialogTest, LoadShowsTheCopyOfTheChosenSizeAndTheStatus)
{
    // The boxes count only in the Custom rows. In the second row 5 and 6 are typed, yet the copy
    // is 320 x 240 and the box still shows 5. At No Resize the size comes from the picture, 40 x
    // 30, not from the boxes.
    const struct {
        int option;
        const char* x;
        const char* y;
        const char* file;
        QSize copy;
        const char* status;
        const char* boxX;
    } cases[] = {
        {id::k160x120, "160", "120", "cat.png", {160, 120}, "x= 640, y= 480, file= cat.png", "160"},
        {id::k320x240, "5", "6", "cat.png", {320, 240}, "x= 640, y= 480, file= cat.png", "5"},
        {id::kNoResize, "160", "120", "small.png", {40, 30}, "x= 40, y= 30, file= small.png", "160"},
        {id::kCustom, "33", "7", "small.png", {33, 7}, "x= 40, y= 30, file= small.png", "33"},
        // The load reads the boxes first: the refused 0 stays in the member and is raised to 1.
        {id::kCustom, "0", "5", "cat.png", {1, 5}, "x= 640, y= 480, file= cat.png", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        services_.messages.clear();
        // Select without the click handler: the load alone must apply the option.
        dialog_.Controls().Get<QAbstractButton>(c.option)->setChecked(true);
        // Setting the text applies nothing by itself; the load that follows is what reads it.
        Type(id::kCustomX, c.x);
        Type(id::kCustomY, c.y);
        Load(c.file);
        EXPECT_EQ(PictureSize(), c.copy);
        EXPECT_EQ(dialog_.m_picture->size(), c.copy + QSize(2, 2)); // its border around the copy
        EXPECT_EQ(ToQImage(dialog_.ShownCopy()).size(), c.copy);
        // The target follows the copy, so a size raised from 0 to 1 for the copy is raised for the
        // conversion too.
        EXPECT_EQ(Target(), c.copy);
        EXPECT_EQ(Status(), QString::fromUtf8(c.status));
        EXPECT_EQ(BoxText(id::kCustomX), QString::fromUtf8(c.boxX));
        EXPECT_EQ(dialog_.m_strLastPath, Path(c.file));
    }
    // The messages are cleared at the start of each case, so this sees those of the last one: a
    // single warning for the 0 typed as a width.
    EXPECT_EQ(services_.messages, (std::vector{Warning("Enter an integer between 1 and 1000.")}));
}

// A failed decode empties the dialog's picture but leaves the copy on show, the status line and
// the last path as they were. What is on the screen is therefore no sign that a picture is loaded,
// and Create has to look at the picture itself.
TEST_F(MainDialogTest, FailedDecodeAfterAGoodLoad)
{
    Load("cat.png");
    const QImage shown = dialog_.m_picture->pixmap().toImage();
    // One file exists but is not a picture, the other does not exist; both give the same message
    // and the same state.
    for (const char* bad : {"notes.png", "missing.png"}) {
        services_.messages.clear();
        Load(bad);
        EXPECT_EQ(services_.messages, (std::vector{Warning("File not found or invalid format")}));
        EXPECT_TRUE(dialog_.m_image.IsNull());
        EXPECT_EQ(dialog_.m_picture->pixmap().toImage(), shown);
        EXPECT_EQ(Status(), QStringLiteral("x= 640, y= 480, file= cat.png"));
        EXPECT_EQ(dialog_.m_strLastPath, Path("cat.png"));

        services_.messages.clear();
        Click(id::kCreateBitmap);
        EXPECT_EQ(services_.messages, (std::vector{Warning("You must load an image first.")}));
        EXPECT_TRUE(previews_.empty());
    }
    Click(id::kLoadSourceImage); // cancelled
    // One entry for each time the file dialog opened. The first has no path yet; the three later
    // ones start from cat.png, because neither failed load replaced the last good path.
    EXPECT_EQ(services_.openInitialPaths,
              (std::vector<QString>{QString(), Path("cat.png"), Path("cat.png"), Path("cat.png")}));
}

TEST_F(MainDialogTest, APictureTooLargeForTheMemorySaysSo)
{
    // A 16-bit PNG of 16384 x 16384 would take 2 GiB decoded and 1 GiB more converted: it is
    // refused for its memory before anything is allocated, and the message says so.
    using namespace zarvex::testing;
    // A header with the large dimensions is enough, as the size is known before any pixel is read.
    // 16384 x 16384 is 268,435,456 pixels, at 8 bytes each 2 GiB and at 4 bytes each 1 GiB.
    QFile deep(Path("deep.png"));
    ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
    deep.write(kPngSignatureBytes + PngChunk("IHDR", PngHeaderFields(16384, 16384, 16, 2)) +
               PngChunk("IDAT", QByteArray()) + PngChunk("IEND", QByteArray()));
    // Writes the buffered bytes to the disk; without it the dialog could find an incomplete file.
    deep.close();
    Load("cat.png");
    const QImage shown = dialog_.m_picture->pixmap().toImage();
    services_.messages.clear();
    Load("deep.png");
    EXPECT_EQ(services_.messages, (std::vector{Warning("There is not enough memory to load this picture.")}));
    // This refusal leaves the same state as a failed decode: the old picture is gone while its
    // copy and status stay on show. Only the message differs.
    EXPECT_TRUE(dialog_.m_image.IsNull());
    EXPECT_EQ(dialog_.m_picture->pixmap().toImage(), shown);
    EXPECT_EQ(Status(), QStringLiteral("x= 640, y= 480, file= cat.png"));
}

TEST_F(MainDialogTest, AtNoResizeThePictureOnShowIsTheDecodedPictureItself)
{
    // At the picture's own size the copy on show holds no pixels of its own, and neither does the
    // control's pixmap: the largest picture is held once, not three times.
    Click(id::kNoResize);
    Load("cat.png");
    ASSERT_EQ(PictureSize(), QSize(640, 480));
    // The addresses of the pixels are compared, not their values, to prove the sharing.
    // constBits() is needed here, because bits() would make a separate copy of shared pixels and
    // spoil the comparison.
    EXPECT_EQ(ToQImage(dialog_.ShownCopy()).constBits(), ToQImage(dialog_.m_image).constBits());
    EXPECT_EQ(dialog_.m_picture->pixmap().toImage().constBits(), ToQImage(dialog_.m_image).constBits());
}

// A cancelled dialog answers with an empty path. Unlike a failed decode it leaves the loaded
// picture in place, so Create would still work.
TEST_F(MainDialogTest, CancelledFileDialogChangesNothing)
{
    Load("small.png");
    const QImage shown = dialog_.m_picture->pixmap().toImage();
    services_.openAnswers.push_back(QString());
    Click(id::kLoadSourceImage);
    EXPECT_FALSE(dialog_.m_image.IsNull());
    EXPECT_EQ(dialog_.m_picture->pixmap().toImage(), shown);
    EXPECT_EQ(Status(), QStringLiteral("x= 40, y= 30, file= small.png"));
    ASSERT_EQ(services_.openFilters.size(), 2u);
    EXPECT_EQ(services_.openFilters[0].label, QStringLiteral("Pictures (*.bmp;*.jpg;*.png)"));
    EXPECT_EQ(services_.openFilters[0].patterns, (QStringList{"*.bmp", "*.jpg", "*.png"}));
    EXPECT_EQ(services_.openFilters[1].label, QStringLiteral("All Files (*.*)"));
}

// Without a picture a size button changes the target but not the placeholder on show. With one,
// the same click also makes a new copy, so target and pixmap must agree.
TEST_F(MainDialogTest, ResizeActionsWithAndWithoutAPicture)
{
    const QImage placeholder = dialog_.m_picture->pixmap().toImage();
    const struct {
        int button;
        QSize target; // without a picture
    } cases[] = {{id::k320x240, {320, 240}}, {id::k160x120, {160, 120}}};
    for (const auto& c : cases) {
        Click(c.button);
        EXPECT_EQ(Target(), c.target);
        EXPECT_EQ(dialog_.m_picture->pixmap().toImage(), placeholder);
    }
    // An odd value no button would set. No Resize has no size to take without a picture, so the 7
    // must survive, next to the 120 left by the last click in the loop.
    dialog_.m_nTargetWidth = 7;
    Click(id::kNoResize);
    EXPECT_EQ(Target(), QSize(7, 120));
    EXPECT_EQ(dialog_.m_picture->pixmap().toImage(), placeholder);

    Load("small.png");
    // No Resize now takes 40 x 30 from the picture, and Custom takes 160 x 120 from the boxes,
    // which still hold their first values.
    const struct {
        int button;
        QSize size;
    } loaded[] = {{id::k320x240, {320, 240}}, {id::kNoResize, {40, 30}}, {id::k160x120, {160, 120}}, {id::kCustom, {160, 120}}};
    for (const auto& c : loaded) {
        Click(c.button);
        EXPECT_EQ(Target(), c.size);
        EXPECT_EQ(PictureSize(), c.size);
    }
    EXPECT_TRUE(services_.messages.empty());
}

// With a picture loaded, a refused number is reported but still used, after being raised to at
// least 1. Text that is no number leaves the member alone. Either way the box is then rewritten
// from the member.
TEST_F(MainDialogTest, CustomWithBoxesThatAreRefused)
{
    Load("cat.png");
    // The rows run in order on one dialog, and the last depends on the one before: "abc" gives
    // 1001 because that was the last value read. In "12px" the leading digits are taken and the
    // rest is dropped without a message. The height stays 120 throughout.
    const struct {
        const char* x;
        std::vector<ShownMessage> messages;
        std::int32_t member;
        QSize target;
        const char* box;
    } cases[] = {
        {"0", {Warning("Enter an integer between 1 and 1000.")}, 1, {1, 120}, "1"},
        {"-40", {Warning("Enter an integer between 1 and 1000.")}, 1, {1, 120}, "1"},
        {"12px", {}, 12, {12, 120}, "12"},
        {"1000", {}, 1000, {1000, 120}, "1000"},
        // Kept in the member although refused, and applied.
        {"1001", {Warning("Enter an integer between 1 and 1000.")}, 1001, {1001, 120}, "1001"},
        // No integer: the member keeps its last value, which the box shows again.
        {"abc", {Warning("Enter an integer.")}, 1001, {1001, 120}, "1001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        services_.messages.clear();
        Type(id::kCustomX, c.x);
        Click(id::kCustom);
        EXPECT_EQ(services_.messages, c.messages);
        EXPECT_EQ(dialog_.m_nCustomX, c.member);
        EXPECT_EQ(Target(), c.target);
        EXPECT_EQ(PictureSize(), c.target);
        EXPECT_EQ(BoxText(id::kCustomX), QString::fromUtf8(c.box));
    }
}

// An exchange that stops at a bad box does not stop Create. The preview still opens, with the
// target of the last size action and whatever settings had been read by then.
TEST_F(MainDialogTest, CreateWithAnUnreadableBoxUsesWhatWasRead)
{
    Load("small.png");
    Click(id::kVga); // not read yet: no complete exchange since
    Click(id::kSierra24A);
    // This sets the target to 320 x 240 without a complete exchange, so the click on the palette
    // above remains unread.
    Click(id::k320x240);
    Type(id::kCustomX, "abc");
    Click(id::kCreateBitmap);
    EXPECT_EQ(services_.messages, (std::vector{Warning("Enter an integer.")}));
    ASSERT_EQ(previews_.size(), 1u);
    // The settings point at the dialog's own picture and do not copy it, so the dialog must keep
    // it alive and unchanged while the preview runs.
    EXPECT_EQ(previews_[0].settings.source, &dialog_.m_image);
    EXPECT_EQ(previews_[0].settings.width, 320);
    EXPECT_EQ(previews_[0].settings.height, 240);
    EXPECT_EQ(previews_[0].settings.ditherMode, DitherMode::Sierra24A);
    EXPECT_EQ(previews_[0].settings.paletteMode, PaletteMode::Tavo2); // that of the last complete exchange
    EXPECT_EQ(previews_[0].status, ConversionStatus::Ok);
    // Values are not written back to the controls after the failed exchange, so the bad text and
    // the new palette choice both stay for the user to correct.
    EXPECT_EQ(BoxText(id::kCustomX), QStringLiteral("abc"));
    EXPECT_TRUE(IsChecked(id::kVga));
}

// Set first reads the boxes, then, if Custom is selected, does what a click on Custom does, which
// reads them again. That is why a bad width gives two messages with Custom and one with another
// size.
TEST_F(MainDialogTest, SetAppliesTheCustomSizeOnlyWithCustomSelected)
{
    // The rows without a picture come first, while none is loaded: there a size below 1 is not
    // raised, since no copy is made, and the target takes the value as read.
    const struct {
        bool picture;
        int option;
        const char* x;
        std::size_t messages;
        QSize target;
        const char* shown; // the width box after the action
    } cases[] = {
        {false, id::kCustom, "50", 0, {50, 120}, "50"},
        {false, id::kCustom, "0", 2, {0, 120}, "0"},
        {false, id::kCustom, "-5", 2, {-5, 120}, "-5"},
        {false, id::kCustom, "1", 0, {1, 120}, "1"},
        {true, id::k320x240, "50", 0, {320, 240}, "50"},
        {true, id::k320x240, "abc", 1, {320, 240}, "abc"},
        {true, id::kCustom, "50", 0, {50, 120}, "50"},
        {true, id::kCustom, "abc", 2, {50, 120}, "50"}, // once for Set's own exchange, once for Custom's
        {true, id::kCustom, "0", 2, {1, 120}, "1"},
        {true, id::kCustom, "-5", 2, {1, 120}, "1"},
        {true, id::kCustom, "1", 0, {1, 120}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " " + std::to_string(c.option) + (c.picture ? " with a picture" : " without"));
        // Loaded at the first row that needs it and kept from then on. The rows without a picture
        // could not run after this.
        if (c.picture && dialog_.m_image.IsNull())
            Load("small.png");
        // A click on Custom reads the box as the previous row left it, for instance the -5, and
        // may warn about it. The messages are therefore cleared after this click and before the
        // row's own text is typed.
        Click(c.option);
        services_.messages.clear();
        Type(id::kCustomX, c.x);
        Click(id::kSet);
        EXPECT_EQ(services_.messages.size(), c.messages);
        EXPECT_EQ(Target(), c.target);
        // With 320 x 240 selected "abc" stays in the box, as nothing writes it back. With Custom
        // the box is rewritten from the member, which holds the 50 of the row before.
        EXPECT_EQ(BoxText(id::kCustomX), QString::fromUtf8(c.shown));
    }
}

// Create uses the target, not the boxes. Here 30 x 20 was applied by Custom, so the 70 typed
// afterwards is ignored by the preview.
TEST_F(MainDialogTest, ATypedSizeWaitsForSetCustomOrALoad)
{
    Load("small.png");
    Type(id::kCustomX, "30");
    Type(id::kCustomY, "20");
    Click(id::kCustom);
    Type(id::kCustomX, "70");
    Click(id::kCreateBitmap);
    ASSERT_EQ(previews_.size(), 1u);
    EXPECT_EQ(QSize(previews_[0].settings.width, previews_[0].settings.height), QSize(30, 20));

    // Each row types a new width and then applies it in one way or, for the null pointer, not at
    // all. Custom remains selected throughout, which Set and the load need in order to take the
    // typed size.
    const struct {
        const char* x;
        void (MainDialogTest::*apply)();
        QSize target;
    } applies[] = {
        {"71", nullptr, {30, 20}},
        {"72", &MainDialogTest::ClickSet, {72, 20}},
        {"73", &MainDialogTest::ClickCustom, {73, 20}},
        {"74", &MainDialogTest::LoadSmall, {74, 20}},
    };
    for (const auto& a : applies) {
        // Put back to 30 so that each row starts alike and a new width can come only from the
        // action under test, not from the row before. The height stays at 20.
        dialog_.m_nTargetWidth = 30;
        Type(id::kCustomX, a.x);
        if (a.apply)
            (this->*a.apply)();
        Click(id::kCreateBitmap);
        EXPECT_EQ(QSize(previews_.back().settings.width, previews_.back().settings.height), a.target) << a.x;
    }
    EXPECT_TRUE(services_.messages.empty());
}

// The picture starts at 160 x 120, so the copies replaced are, in turn, the 160 x 120 one, the 320
// x 240 one, the one at the picture's own size and the second 160 x 120 one. Only the third shares
// its pixels with the loaded picture and so remains shared afterwards.
TEST_F(MainDialogTest, AReplacedCopyIsReleased)
{
    Load("cat.png");
    for (int id : {id::k320x240, id::kNoResize, id::k160x120, id::kCustom}) {
        // This handle keeps the pixels alive across the click, so that their sharing can still be
        // asked about once the dialog has let go of them.
        const Raster previous = dialog_.ShownCopy().Pixels();
        // A copy at the picture's own size shares the pixels of the picture, which stays.
        const bool sharesSource = previous.Bits() == dialog_.m_image.Pixels().Bits();
        Click(id);
        // Nothing but our local handle still refers to the previous copy's pixels.
        EXPECT_EQ(previous.IsShared(), sharesSource) << id;
    }
}

// A refused size is still applied, so a target can be too large for a copy. The dialog then shows
// no picture and keeps the target, and Create reports the failure through the preview's conversion
// result.
TEST_F(MainDialogTest, ASizeTooLargeToConvertOpensThePreviewEmpty)
{
    Load("small.png");
    Type(id::kCustomX, "99999");
    Type(id::kCustomY, "99999");
    Click(id::kCustom);
    // One message, although both boxes are out of range; yet both values were read, as the target
    // below shows.
    EXPECT_EQ(services_.messages, (std::vector{Warning("Enter an integer between 1 and 1000.")}));
    EXPECT_TRUE(dialog_.ShownCopy().IsNull());
    EXPECT_TRUE(dialog_.m_picture->pixmap().isNull());
    EXPECT_EQ(Target(), QSize(99999, 99999));

    services_.messages.clear();
    Click(id::kCreateBitmap);
    // The preview is still run and recorded when its conversion fails; the failure is in its
    // status, not in a missing run.
    ASSERT_EQ(previews_.size(), 1u);
    EXPECT_EQ(previews_[0].status, ConversionStatus::ScaledCopyFailed);
    ASSERT_EQ(services_.messages.size(), 2u); // the range message again, then the conversion's
    EXPECT_EQ(services_.messages[1],
              Warning("The picture could not be converted at 99999 x 99999 pixels. Choose a smaller size."));
}

// The last four bits of the command do not count: 0x0011 and 0x001F open About just as 0x0010
// does, while 0x0000 and 0x0020 on either side of that range do not.
TEST_F(MainDialogTest, WindowMenuCommands)
{
    const struct {
        unsigned id;
        bool about;
    } cases[] = {{0x0010, true}, {0x0011, true}, {0x001F, true}, {0x0000, false}, {0x0020, false}, {0xF060, false}};
    for (const auto& c : cases) {
        services_.modalRuns.clear();
        dialog_.OnSysCommand(c.id);
        EXPECT_EQ(services_.modalRuns, c.about ? std::vector<QString>{QStringLiteral("zarvex::ui::CAboutDlg")}
                                               : std::vector<QString>{})
            << c.id;
    }
    services_.modalRuns.clear();
    // Goes through the menu item itself, to show that it is connected to the same command.
    dialog_.WindowMenu()->actions().back()->trigger();
    EXPECT_EQ(services_.modalRuns, std::vector<QString>{QStringLiteral("zarvex::ui::CAboutDlg")});
    EXPECT_EQ(Status(), QString()); // nothing changed
}

// The context menu from the keyboard and the mouse: Shift+F10, the Menu key (which the window
// system delivers as a keyboard context-menu event to the control with the focus) and the right
// button all open the window menu, and Up and Enter in it choose its last item, About.
TEST_F(MainDialogTest, ContextMenuOpensFromTheKeyboardAndTheMouse)
{
    dialog_.show();
    // Keyboard focus needs an active window, so the keys below would be unreliable before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog_));
    QWidget* load = dialog_.Control(id::kLoadSourceImage);
    QWidget* widthBox = dialog_.Control(id::kCustomX);
    const QPoint belowLoad = load->mapToGlobal(QPoint(0, load->height()));
    // The keyboard event carries this position, far from the control. A menu that opened there and
    // not below the focused button would have followed the pointer.
    const QPoint far = dialog_.mapToGlobal(QPoint(-500, -500)); // the mouse pointer, off the dialog
    enum class Input { ShiftF10, F10, MenuKey, RightButton };
    const struct {
        const char* what;
        Input input;
        QWidget* focus;
        bool windowMenu;    // our menu opened (else another one or none)
        bool anyMenu;
        QPoint expectedAt;  // where our menu opened
    } cases[] = {
        {"Shift+F10 on a button", Input::ShiftF10, load, true, true, belowLoad},
        {"the Menu key on a button", Input::MenuKey, load, true, true, belowLoad},
        {"the right button on the dialog", Input::RightButton, load, true, true, dialog_.mapToGlobal(QPoint(300, 400))},
        {"F10 alone", Input::F10, load, false, false, {}},
        {"Shift+F10 in a size box: the box's own menu", Input::ShiftF10, widthBox, false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        services_.modalRuns.clear();
        c.focus->setFocus();
        QWidget* opened = nullptr;
        QPoint openedAt;
        // Started before the input because an open menu runs its own event loop inside the call
        // that opened it. The timer fires in that loop, notes the menu and closes it; without it
        // the call would not return.
        QTimer::singleShot(0, [&] {
            opened = QApplication::activePopupWidget();
            if (opened == nullptr)
                return;
            // Read before the key presses, while the menu is still open where it was placed.
            openedAt = opened->pos();
            if (opened == dialog_.WindowMenu()) {
                QTest::keyClick(opened, Qt::Key_Up);
                QTest::keyClick(opened, Qt::Key_Return);
            } else {
                // Another menu, such as the size box's own, is only dismissed, so that none of its
                // commands runs.
                QTest::keyClick(opened, Qt::Key_Escape);
            }
        });
        switch (c.input) {
        case Input::ShiftF10:
            QTest::keyClick(c.focus, Qt::Key_F10, Qt::ShiftModifier);
            break;
        case Input::F10:
            QTest::keyClick(c.focus, Qt::Key_F10);
            break;
        // The event is built by hand, with the pointer's position in both the control's and the
        // screen's coordinates. It goes to the focused control, and the dialog's menu must still
        // open.
        case Input::MenuKey: {
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, c.focus->mapFromGlobal(far), far);
            QApplication::sendEvent(c.focus, &menu);
            break;
        }
        case Input::RightButton: {
            // For the mouse the menu opens at the pointer, so the expected place is also the
            // input, turned from screen to dialog coordinates.
            const QPoint at = dialog_.mapFromGlobal(c.expectedAt);
            QContextMenuEvent menu(QContextMenuEvent::Mouse, at, c.expectedAt);
            QApplication::sendEvent(&dialog_, &menu);
            break;
        }
        }
        // This also matters for lifetime: the timer's lambda refers to locals of this pass, so it
        // must have run before they go out of scope.
        QCoreApplication::processEvents(); // the timer, when no menu ran it
        EXPECT_EQ(opened != nullptr, c.anyMenu);
        EXPECT_EQ(opened == dialog_.WindowMenu(), c.windowMenu);
        if (c.windowMenu) {
            EXPECT_EQ(openedAt, c.expectedAt);
            EXPECT_EQ(services_.modalRuns, std::vector<QString>{QStringLiteral("zarvex::ui::CAboutDlg")});
        } else {
            EXPECT_EQ(services_.modalRuns, std::vector<QString>{});
        }
    }
    EXPECT_EQ(Status(), QString()); // nothing changed
}

// A drag as the window system hands it to the dialog's window: it enters at point, and is
// dropped there when the window accepted it. Returns whether it was accepted.
bool DragAndDrop(QDialog& dialog, QPoint point, const QMimeData& data,
                 Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction)
{
    // The events go to the window, not to a widget, so that Qt picks the control under the point
    // as in a real drag. The dialog must have been shown before, or it has no window handle.
    QWindow* window = dialog.windowHandle();
    QDragEnterEvent enter(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted()) {
        // A refused drag ends with a leave event and no drop, so Qt's record of the drag is closed
        // before the next one.
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(window, &leave);
        return false;
    }
    QDropEvent drop(point, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    QCoreApplication::processEvents(); // the load runs once the drop is over
    // The action has to be a copy as well, since a move would tell the source that it may delete
    // its file.
    return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

// An empty list or an empty text leaves that format out of the data, so Urls({}) offers nothing at
// all.
std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls, const QString& text = QString())
{
    auto data = std::make_unique<QMimeData>();
    if (!urls.isEmpty())
        data->setUrls(urls);
    if (!text.isEmpty())
        data->setText(text);
    return data;
}

// Two answers are checked apart: which file the data names, and whether the drag is accepted. They
// differ for the link-only row, where a file is found but the drag refused because a copy is not
// offered. A file that does not exist is accepted here; it fails later, at the load.
TEST_F(MainDialogTest, OnlyOneLocalFileIsAcceptedAsADrop)
{
    dialog_.show();
    const QUrl cat = QUrl::fromLocalFile(Path("cat.png"));
    const QPoint centre = dialog_.rect().center();
    const struct {
        const char* what;
        std::unique_ptr<QMimeData> data;
        Qt::DropActions actions;
        QString file; // what DroppedLocalFile finds; empty for nothing
        bool accepted;
    } cases[] = {
        {"one file", Urls({cat}), Qt::CopyAction | Qt::MoveAction, Path("cat.png"), true},
        {"one file, copy only", Urls({cat}), Qt::CopyAction, Path("cat.png"), true},
        {"a file that is not there", Urls({QUrl::fromLocalFile(Path("missing.png"))}), Qt::CopyAction,
         Path("missing.png"), true},
        {"two files", Urls({cat, QUrl::fromLocalFile(Path("small.png"))}), Qt::CopyAction, {}, false},
        {"a web address", Urls({QUrl(QStringLiteral("https://example.com/cat.png"))}), Qt::CopyAction, {}, false},
        {"the path as text", Urls({}, Path("cat.png")), Qt::CopyAction, {}, false},
        {"nothing", Urls({}), Qt::CopyAction, {}, false},
        {"one file, link only", Urls({cat}), Qt::LinkAction, Path("cat.png"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DroppedLocalFile(c.data.get()).value_or(QString()), c.file);
        // Offered over the dialog's background, so that only its own answer counts.
        QDragEnterEvent enter(centre, c.actions, c.data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog_, &enter);
        EXPECT_EQ(enter.isAccepted(), c.accepted);
        if (c.accepted) {
            // Where a move is offered too, the dialog must still choose the copy, which leaves the
            // user's file in place.
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        }
    }
    // Nothing was dropped, so nothing was loaded.
    EXPECT_TRUE(dialog_.m_image.IsNull());
    EXPECT_TRUE(services_.messages.empty());
}

TEST_F(MainDialogTest, ADroppedFileLoadsAsLoadSourceImageDoes)
{
    // The same steps on a second dialog through its button: the drop must leave the dialog
    // exactly as the button does, however the controls were left.
    FakeDialogServices viaButtonServices;
    // The second dialog has services of its own, so each dialog's messages are recorded separately
    // and can be compared.
    CTavo2_ResourceEditorDlg viaButton(viaButtonServices);
    viaButton.OnInitDialog();
    dialog_.show();
    ASSERT_NE(dialog_.windowHandle(), nullptr);

    // Gives the centre of a control in the dialog's coordinates. The drops land on different
    // controls, among them the size boxes, which as line edits would otherwise take a drop as
    // text.
    const auto at = [this](int id) {
        QWidget* w = dialog_.Control(id);
        return w->mapTo(&dialog_, w->rect().center());
    };
    // The rows build on each other. The two failing ones select 320 x 240, yet expect the 1 x 5
    // target and the status of the cat.png load before them, because a failed load does not apply
    // the size option. The last row loads a good file and gets 320 x 240.
    const struct {
        const char* file;
        int option;
        const char* x;
        const char* y;
        QPoint where;
        QSize target;
        const char* status;
        std::vector<ShownMessage> messages;
    } cases[] = {
        {"cat.png", id::k160x120, "160", "120", at(id::kPicture), {160, 120}, "x= 640, y= 480, file= cat.png", {}},
        {"small.png", id::kNoResize, "160", "120", at(id::kLoadSourceImage), {40, 30},
         "x= 40, y= 30, file= small.png", {}},
        // Typed but not yet applied: the load reads the boxes, as the button's does.
        {"small.png", id::kCustom, "33", "7", at(id::kCustomX), {33, 7}, "x= 40, y= 30, file= small.png", {}},
        {"cat.png", id::kCustom, "0", "5", at(id::kStatus), {1, 5}, "x= 640, y= 480, file= cat.png",
         {Warning("Enter an integer between 1 and 1000.")}},
        // A file that is no picture, or is not there: the warning, and the last good load stays.
        {"notes.png", id::k320x240, "160", "120", at(id::kPicture), {1, 5}, "x= 640, y= 480, file= cat.png",
         {Warning("File not found or invalid format")}},
        {"missing.png", id::k320x240, "160", "120", dialog_.rect().center(), {1, 5}, "x= 640, y= 480, file= cat.png",
         {Warning("File not found or invalid format")}},
        {"cat.png", id::k320x240, "160", "120", at(id::kCustomY), {320, 240}, "x= 640, y= 480, file= cat.png", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.option));
        services_.messages.clear();
        viaButtonServices.messages.clear();
        for (CTavo2_ResourceEditorDlg* d : {&dialog_, &viaButton}) {
            // Checked without a click, so the size handler does not run and the load has to apply
            // the option in both dialogs.
            d->Controls().Get<QAbstractButton>(c.option)->setChecked(true);
            d->Controls().Get<QLineEdit>(id::kCustomX)->setText(QString::fromUtf8(c.x));
            d->Controls().Get<QLineEdit>(id::kCustomY)->setText(QString::fromUtf8(c.y));
        }
        viaButtonServices.openAnswers.push_back(Path(c.file));
        viaButton.Controls().Get<QAbstractButton>(id::kLoadSourceImage)->click();
        const auto data = Urls({QUrl::fromLocalFile(Path(c.file))});
        EXPECT_TRUE(DragAndDrop(dialog_, c.where, *data));

        EXPECT_EQ(Target(), c.target);
        EXPECT_EQ(Status(), QString::fromUtf8(c.status));
        EXPECT_EQ(services_.messages, c.messages);
        // From here on the dialog given the drop is compared with the one loaded by its button, in
        // messages, target, texts, path and picture, after good and failed loads alike.
        EXPECT_EQ(services_.messages, viaButtonServices.messages);
        EXPECT_EQ(Target(), QSize(viaButton.m_nTargetWidth, viaButton.m_nTargetHeight));
        EXPECT_EQ(Status(), viaButton.Controls().Get<QLabel>(id::kStatus)->text());
        EXPECT_EQ(BoxText(id::kCustomX), viaButton.Controls().Get<QLineEdit>(id::kCustomX)->text());
        EXPECT_EQ(dialog_.m_strLastPath, viaButton.m_strLastPath);
        EXPECT_EQ(dialog_.m_image.IsNull(), viaButton.m_image.IsNull());
        EXPECT_EQ(dialog_.m_picture->pixmap().toImage(), viaButton.m_picture->pixmap().toImage());
        EXPECT_EQ(dialog_.m_picture->size(), viaButton.m_picture->size());
        EXPECT_TRUE(services_.openInitialPaths.empty()); // no file dialog for a drop
    }
}

// Grabs the control as painted and leaves out its border of one pixel: the 40 x 30 copy is drawn
// in 42 x 32 and starts at 1, 1. Scaling or smoothing by the control would change a pixel and fail
// the comparison.
TEST_F(MainDialogTest, PictureIsDrawnPixelForPixel)
{
    Load("small.png");
    const QImage drawn = dialog_.m_picture->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage copy = ToQImage(dialog_.ShownCopy()).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), copy.size() + QSize(2, 2));
    EXPECT_EQ(drawn.copy(1, 1, copy.width(), copy.height()), copy);
}

} // namespace
} // namespace zarvex::ui
