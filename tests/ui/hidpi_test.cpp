// The dialogs on a screen of two device pixels to the logical pixel: the pictures are shown at
// their own size in logical pixels, each picture pixel a block of 2 x 2 identical device pixels,
// never smoothed; the About box's icon is drawn for the finer screen.

#include "ui/about_dialog.h"
#include "ui/main_dialog.h"
#include "ui/preview_dialog.h"
#include "ui/resources.h"
#include "dialog_test_support.h"
#include "imaging/qt/qt_bridge.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTemporaryDir>

namespace zarvex::ui {
namespace {

// Set before the application object exists, as a user's environment would.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

QApplication& ScaledApp()
{
    EXPECT_TRUE(kScaled);
    QApplication& app = testing::App();
    EXPECT_EQ(app.devicePixelRatio(), 2.0);
    return app;
}

// Checks that control draws picture inside its one-pixel border with every picture pixel as a
// ratio x ratio block of its own colour.
void ExpectBlocks(QLabel& control, const QImage& picture, int ratio)
{
    const QPixmap grabbed = control.grab();
    EXPECT_EQ(grabbed.devicePixelRatio(), ratio);
    const QImage drawn = grabbed.toImage().convertToFormat(QImage::Format_RGB32);
    const QImage expected = picture.convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(drawn.size(), (expected.size() + QSize(2, 2)) * ratio);
    int wrong = 0;
    for (int y = 0; y < drawn.height() - 2 * ratio; ++y)
        for (int x = 0; x < drawn.width() - 2 * ratio; ++x)
            if (drawn.pixel(x + ratio, y + ratio) != expected.pixel(x / ratio, y / ratio) && wrong++ < 5)
                ADD_FAILURE() << "device pixel " << x << "," << y << " is " << std::hex
                              << drawn.pixel(x + ratio, y + ratio) << ", picture pixel " << std::dec << x / ratio
                              << "," << y / ratio << " is " << std::hex << expected.pixel(x / ratio, y / ratio);
    EXPECT_EQ(wrong, 0);
}

TEST(HiDpiTest, MainDialogShowsPlaceholderAndCopiesInCrispBlocks)
{
    ScaledApp();
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.png"));
    const QString large = dir.filePath(QStringLiteral("large.png"));
    ASSERT_TRUE(testing::MakeTestPicture(40, 30).save(small));
    ASSERT_TRUE(testing::MakeTestPicture(333, 251).save(large));
    testing::FakeDialogServices services;
    CTavo2_ResourceEditorDlg dialog(services);
    dialog.OnInitDialog();
    dialog.show();

    {
        SCOPED_TRACE("placeholder");
        ExpectBlocks(*dialog.m_picture, PlaceholderPicture(), 2);
    }
    const struct {
        QString file;
        int option;
        QSize copy;
    } cases[] = {
        {small, id::kNoResize, {40, 30}},
        {large, id::k160x120, {160, 120}},
        {small, id::k320x240, {320, 240}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copy.width());
        dialog.Controls().Get<QAbstractButton>(c.option)->setChecked(true);
        dialog.LoadSourceImage(c.file);
        ASSERT_EQ(ToQImage(dialog.ShownCopy()).size(), c.copy);
        // Logical size as on a plain screen: the layout keeps its proportions.
        EXPECT_EQ(dialog.m_picture->size(), c.copy + QSize(2, 2));
        ExpectBlocks(*dialog.m_picture, ToQImage(dialog.ShownCopy()), 2);
    }
    EXPECT_TRUE(services.messages.empty());
}

TEST(HiDpiTest, PreviewShowsTheConvertedIndicesInCrispBlocks)
{
    ScaledApp();
    const SourceImage source(ImageFromQImage(testing::MakeTestPicture(61, 43)));
    const struct {
        int width, height;
        PaletteMode palette;
        DitherMode dither;
    } cases[] = {
        {61, 43, PaletteMode::Tavo2, DitherMode::None},
        {97, 13, PaletteMode::Vga, DitherMode::FloydSteinberg},
        {17, 29, PaletteMode::Tv, DitherMode::Sierra24A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        testing::FakeDialogServices services;
        CSaveTavo2BitmapDlg preview(services);
        preview.m_job.settings = {&source, c.width, c.height, c.dither, c.palette};
        preview.OnInitDialog();
        preview.show();
        ASSERT_EQ(preview.ConversionResult(), ConversionStatus::Ok);
        EXPECT_EQ(preview.m_preview->size(), QSize(c.width, c.height) + QSize(2, 2));
        ExpectBlocks(*preview.m_preview, ToQImage(preview.m_job.indexedImage), 2);
    }
}

TEST(HiDpiTest, AboutBoxIconIsDrawnForTheFinerScreen)
{
    ScaledApp();
    testing::FakeDialogServices services;
    CAboutDlg about(services);
    const auto labels = about.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    const QPixmap icon = labels[0]->pixmap();
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    EXPECT_EQ(icon.deviceIndependentSize().toSize(), QSize(32, 32));
    EXPECT_EQ(icon.size(), QSize(64, 64));
}

} // namespace
} // namespace zarvex::ui
