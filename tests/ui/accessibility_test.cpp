// What a screen reader hears: every control of the dialogs has a name, the boxes of "Custom:" are
// read by their labels, the pictures say what size they show and the status line is read.
// Read through QAccessible, the interface that the platform's accessibility bridge serves.

#include "ui/about_dialog.h"
#include "ui/main_dialog.h"
#include "ui/preview_dialog.h"
#include "dialog_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <string>

namespace zarvex::ui {
namespace {

using testing::App;
using testing::FakeDialogServices;

// A text of a control's accessible interface, as a string that a failure prints readably.
std::string AccessibleText(QWidget* w, QAccessible::Text which)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a != nullptr ? a->text(which).toStdString() : "(no interface)";
}

// Every control of the dialog (its menus are windows of their own) has a name in the
// accessibility tree, and the tree holds each of them.
void ExpectEveryControlNamed(QDialog& dialog)
{
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&dialog);
    ASSERT_NE(root, nullptr);
    EXPECT_FALSE(root->text(QAccessible::Name).isEmpty());
    int controls = 0;
    for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isWindow())
            continue;
        ++controls;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        EXPECT_GE(root->indexOfChild(a), 0);
        EXPECT_FALSE(a->text(QAccessible::Name).trimmed().isEmpty())
            << "a " << w->metaObject()->className() << " at " << w->x() << ", " << w->y() << ", role " << a->role();
    }
    EXPECT_EQ(root->childCount(), controls);
}

class AccessibilityTest : public ::testing::Test {
protected:
    AccessibilityTest() : dialog_((App(), services_))
    {
        dialog_.OnInitDialog();
        testing::MakeTestPicture(64, 48).save(dir_.filePath(QStringLiteral("cat.png")));
    }

    std::string Name(int id) { return AccessibleText(dialog_.Control(id), QAccessible::Name); }
    std::string Description(int id) { return AccessibleText(dialog_.Control(id), QAccessible::Description); }

    QTemporaryDir dir_;
    FakeDialogServices services_;
    CTavo2_ResourceEditorDlg dialog_;
};

TEST_F(AccessibilityTest, EveryControlOfTheMainDialogHasAName)
{
    ExpectEveryControlNamed(dialog_);
    dialog_.LoadSourceImage(dir_.filePath(QStringLiteral("cat.png")));
    ExpectEveryControlNamed(dialog_);
}

TEST_F(AccessibilityTest, TheSizeBoxesAreReadByTheirLabels)
{
    EXPECT_EQ(Name(id::kCustomX), "X");
    EXPECT_EQ(Name(id::kCustomY), "Y");
    // The labels are the boxes' buddies, as the accessibility bridge relates them; their own
    // texts stay as the template gives them.
    int labelled = 0;
    for (QLabel* label : dialog_.findChildren<QLabel*>()) {
        if (label->buddy() == nullptr)
            continue;
        ++labelled;
        EXPECT_EQ(label->buddy(), dialog_.Control(label->text() == QStringLiteral("X:") ? id::kCustomX : id::kCustomY))
            << label->text().toStdString();
    }
    EXPECT_EQ(labelled, 2);
}

TEST_F(AccessibilityTest, ThePictureSaysWhatItShowsAndTheStatusLineIsRead)
{
    EXPECT_EQ(Name(id::kPicture), "Source picture");
    EXPECT_EQ(Description(id::kPicture), "236 x 191 pixels"); // the placeholder
    EXPECT_EQ(Name(id::kStatus), "Status");
    EXPECT_EQ(Description(id::kStatus), "");

    const struct {
        int resize;
        const char* shown;
    } cases[] = {
        {id::k160x120, "160 x 120 pixels"},
        {id::kNoResize, "64 x 48 pixels"},
        {id::k320x240, "320 x 240 pixels"},
    };
    dialog_.LoadSourceImage(dir_.filePath(QStringLiteral("cat.png")));
    for (const auto& c : cases) {
        dialog_.Controls().Get<QAbstractButton>(c.resize)->click();
        EXPECT_EQ(Description(id::kPicture), c.shown) << c.resize;
    }
    EXPECT_EQ(Name(id::kStatus), "Status");
    EXPECT_EQ(Description(id::kStatus), "x= 64, y= 48, file= cat.png");
}

TEST_F(AccessibilityTest, ThePreviewNamesTheConvertedPictureAndItsSize)
{
    std::string checked;
    services_.onModal = [&checked](QDialog& d) {
        auto* preview = qobject_cast<CSaveTavo2BitmapDlg*>(&d);
        if (preview == nullptr)
            return int(QDialog::Rejected);
        ExpectEveryControlNamed(*preview);
        EXPECT_EQ(AccessibleText(preview->Control(id::kPreview), QAccessible::Name), "Converted picture");
        checked = AccessibleText(preview->Control(id::kPreview), QAccessible::Description);
        return int(QDialog::Rejected);
    };
    dialog_.LoadSourceImage(dir_.filePath(QStringLiteral("cat.png")));
    dialog_.Controls().Get<QAbstractButton>(id::kNoResize)->click();
    dialog_.Controls().Get<QAbstractButton>(id::kCreateBitmap)->click();
    EXPECT_EQ(checked, "64 x 48 pixels");
}

TEST(AboutAccessibilityTest, EveryControlOfTheAboutBoxHasAName)
{
    App();
    FakeDialogServices services;
    CAboutDlg about(services);
    ExpectEveryControlNamed(about);
}

} // namespace
} // namespace zarvex::ui
