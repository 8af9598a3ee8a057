// The templates turned into widgets: dialog units, places, radio groups, tab order, and the
// hidden OK and Cancel buttons with what Enter and Esc do.

#include "ui/about_dialog.h"
#include "ui/dialog_builder.h"
#include "ui/main_dialog.h"
#include "ui/preview_dialog.h"
#include "ui/resources.h"
#include "dialog_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <string>

namespace zarvex::ui {
namespace {

using testing::App;
using testing::FakeDialogServices;

// A control as a failure message names it: its class and, for a button, its text.
std::string Describe(const QWidget* w)
{
    // QApplication::focusWidget() is null when nothing in the program has the focus, and the
    // failure messages below pass its result straight in.
    if (w == nullptr)
        return "no control";
    std::string name = w->metaObject()->className();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        name += " \"" + b->text().toStdString() + '"';
    return name;
}

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height, rounded to the nearest pixel. With a base of 8 by 16, one unit is 8 / 4 = 2 pixels
// across and 16 / 8 = 2 down.
TEST(DialogUnitsTest, ConvertsWithTheFontsAverageWidthAndHeight)
{
    const struct {
        DialogUnits du;
        int x, y, px, py;
    } cases[] = {
        {{6, 13}, 4, 8, 6, 13},
        {{6, 13}, 463, 373, 695, 606},   // 463 * 6 / 4 = 694.5, 373 * 13 / 8 = 606.1
        {{7, 16}, 18, 144, 32, 288},     // 31.5 rounds up
        {{8, 16}, 1, 1, 2, 2},
        {{5, 11}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.du.ToPixelsX(c.x), c.px) << c.x;
        EXPECT_EQ(c.du.ToPixelsY(c.y), c.py) << c.y;
    }
    // Fonts and their metrics need the application object, so it is made before they are asked
    // for.
    App();
    const DialogUnits fromFont = DialogUnits::ForFont(QApplication::font());
    EXPECT_GT(fromFont.baseX, 0);
    EXPECT_EQ(fromFont.baseY, QFontMetrics(QApplication::font()).height());
}

// Each template is built into a bare QDialog, without the dialog classes, so what is compared here
// is the work of BuildDialog alone.
TEST(DialogBuilderTest, PlacesEveryControlOfEachTemplate)
{
    App();
    for (const DialogTemplate* t : {&AboutTemplate(), &MainTemplate(), &PreviewTemplate()}) {
        SCOPED_TRACE(t->id);
        QDialog dialog;
        const ControlSet set = BuildDialog(dialog, *t);
        // The expected pixels are worked out from the dialog's own font, so the test holds
        // whatever font the machine supplies.
        const DialogUnits du = DialogUnits::ForFont(dialog.font());
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8(t->caption));
        EXPECT_EQ(dialog.size(), QSize(du.ToPixelsX(t->cx), du.ToPixelsY(t->cy)));
        // Qt lists children in the order they were created, which lets index i pair a widget with
        // its template entry. An extra helper widget would break the count, and raise() or lower()
        // on a control would move it in this list and break the pairing.
        const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        ASSERT_EQ(children.size(), static_cast<qsizetype>(t->controls.size()));
        for (std::size_t i = 0; i < t->controls.size(); ++i) {
            const ControlTemplate& c = t->controls[i];
            QWidget* w = children[static_cast<qsizetype>(i)]; // created in template order
            // Controls with kNoId cannot be looked up in the set; their place in the child list is
            // all that identifies them.
            if (c.id != kNoId) {
                EXPECT_EQ(set.Control(c.id), w);
            }
            EXPECT_EQ(w->pos(), du.ToPixels(c.x, c.y, c.cx, c.cy).topLeft()) << c.id;
            // The dialog is never shown here, so isVisible() would be false for every control.
            // isVisibleTo() tells whether the control would appear once the dialog does.
            EXPECT_EQ(w->isVisibleTo(&dialog), (c.flags & kHidden) == 0) << c.id;
            EXPECT_EQ(w->isEnabled(), (c.flags & kDisabled) == 0) << c.id;
            const QString text = QString::fromUtf8(c.text);
            // Text is compared on buttons and group boxes; a control of another class passes
            // without a check of its text.
            if (auto* b = qobject_cast<QAbstractButton*>(w)) {
                EXPECT_EQ(b->text(), text);
            }
            if (auto* g = qobject_cast<QGroupBox*>(w)) {
                EXPECT_EQ(g->title(), text);
            }
        }
    }
}

// A group is looked up by the id of its first button and lists its members in template order. The
// data exchange relies on that order, as a button's index in its group is the value of the
// dialog's member.
TEST(DialogBuilderTest, TemplateOrderDefinesTheRadioGroups)
{
    App();
    QDialog dialog;
    const ControlSet set = BuildDialog(dialog, MainTemplate());
    const struct {
        int first;
        std::vector<int> members;
    } groups[] = {
        {id::k320x240, {id::k320x240, id::k160x120, id::kNoResize, id::kCustom}},
        {id::kDitherNone, {id::kDitherNone, id::kFloydSteinberg, id::kSierra24A}},
        {id::kTavo2, {id::kTavo2, id::kVga, id::kTv}},
    };
    for (const auto& g : groups) {
        const auto& buttons = set.RadioGroup(g.first);
        // The sizes must agree before the loop below indexes both lists.
        ASSERT_EQ(buttons.size(), g.members.size());
        for (std::size_t i = 0; i < buttons.size(); ++i)
            EXPECT_EQ(buttons[i], set.Control(g.members[i]));
        // Clicking one selects it and clears only its own group.
        for (QAbstractButton* b : buttons) {
            b->click();
            for (QAbstractButton* other : buttons)
                EXPECT_EQ(other->isChecked(), other == b);
        }
    }
    // An id inside a group but not at its start gives an empty list, not the group that holds it.
    EXPECT_TRUE(set.RadioGroup(id::k160x120).empty());
    // The radio buttons are siblings under the dialog, and Qt by default treats sibling radio
    // buttons as one exclusive group. A selection in the resize group must therefore leave kVga
    // checked.
    set.Get<QAbstractButton>(id::kVga)->click();
    set.Get<QAbstractButton>(id::k320x240)->click();
    EXPECT_TRUE(set.Get<QAbstractButton>(id::kVga)->isChecked());
}

// Five Tabs visit the four other stops and come back to the starting button, so the walk also
// proves that the order wraps round and passes over the radio buttons.
TEST(DialogBuilderTest, TabMovesAmongTheTabStopsInTemplateOrder)
{
    App();
    FakeDialogServices services;
    CTavo2_ResourceEditorDlg dialog(services);
    dialog.OnInitDialog();
    dialog.show();
    // The focus and key checks need a window that is really on screen, so the test ends here if it
    // is not exposed in time.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog.Control(id::kLoadSourceImage));
    const int order[] = {id::kCustomX, id::kCustomY, id::kCreateBitmap, id::kSet, id::kLoadSourceImage};
    for (int next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.Control(next)) << next;
    }
}

// Clicking a radio button, or moving through its group with the arrow keys, gives it the focus;
// Qt would then make it a Tab stop. Whatever was used, Tab and Shift+Tab go round the template's
// tab stops only, from the width box, in both directions.
TEST(DialogBuilderTest, TabKeepsToTheTabStopsAfterTheRadioButtonsAreUsed)
{
    App();
    const int radios[] = {id::k320x240, id::k160x120, id::kNoResize, id::kCustom, id::kDitherNone,
                          id::kFloydSteinberg, id::kSierra24A, id::kTavo2, id::kVga, id::kTv};
    const auto clickEach = [&](CTavo2_ResourceEditorDlg& dialog) {
        for (int radio : radios) {
            auto* b = dialog.Controls().Get<QAbstractButton>(radio);
            // A radio button reacts only on its circle and text, and the middle of a wide one,
            // where mouseClick aims by default, can lie outside them.
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, b->height() / 2)); // on its circle
            // A failed ASSERT leaves only this lambda; the Tab walk of the case still runs
            // afterwards.
            ASSERT_EQ(QApplication::focusWidget(), b) << radio;
            ASSERT_TRUE(b->isChecked()) << radio;
        }
    };
    // A group of n buttons takes n - 1 Down keys to reach its last: three for the four resize
    // buttons. The closing Up leaves the focus on the last but one, so moves in both directions
    // are covered.
    const auto arrowThroughEach = [&](CTavo2_ResourceEditorDlg& dialog) {
        for (int first : {id::k320x240, id::kDitherNone, id::kTavo2}) {
            const auto& group = dialog.Controls().RadioGroup(first);
            group.front()->setFocus(Qt::MouseFocusReason);
            for (std::size_t i = 1; i < group.size(); ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            EXPECT_EQ(QApplication::focusWidget(), group.back()) << first;
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        }
    };
    // setFocus neither clicks nor checks a button, so this case covers a change of focus without a
    // change of selection.
    const auto focusEach = [&](CTavo2_ResourceEditorDlg& dialog) {
        for (int radio : radios)
            dialog.Control(radio)->setFocus(Qt::OtherFocusReason);
    };
    const struct {
        const char* what;
        std::function<void(CTavo2_ResourceEditorDlg&)> use;
    } cases[] = {
        {"every radio button clicked", clickEach},
        {"each group walked with the arrow keys", arrowThroughEach},
        {"the focus put on each radio button", focusEach},
    };
    // Both lists start after the width box and end on it, so each is one full round, and the
    // second is the first walked the other way.
    const int forward[] = {id::kCustomY, id::kCreateBitmap, id::kSet, id::kLoadSourceImage, id::kCustomX};
    const int backward[] = {id::kLoadSourceImage, id::kSet, id::kCreateBitmap, id::kCustomY, id::kCustomX};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDialogServices services;
        // A new dialog for each case keeps the focus changes of one kind of use from affecting the
        // next.
        CTavo2_ResourceEditorDlg dialog(services);
        dialog.OnInitDialog();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        c.use(dialog);
        for (Qt::KeyboardModifier direction : {Qt::NoModifier, Qt::ShiftModifier}) {
            // Clicking the width box gives both directions the same start, wherever the case or
            // the walk before left the focus.
            QTest::mouseClick(dialog.Control(id::kCustomX), Qt::LeftButton);
            ASSERT_EQ(QApplication::focusWidget(), dialog.Control(id::kCustomX));
            // The two arrays must keep the same length. With different lengths the conditional
            // would yield a plain pointer, which a range-for cannot walk, and this would not
            // compile.
            for (int next : direction == Qt::NoModifier ? forward : backward) {
                // Qt reports Shift+Tab as a key of its own, Key_Backtab, with the Shift modifier
                // still set.
                QTest::keyClick(QApplication::focusWidget(), direction == Qt::NoModifier ? Qt::Key_Tab : Qt::Key_Backtab,
                                direction);
                EXPECT_EQ(QApplication::focusWidget(), dialog.Control(next))
                    << (direction == Qt::NoModifier ? "Tab to " : "Shift+Tab to ") << next << ", got "
                    << Describe(QApplication::focusWidget());
            }
        }
    }
}

// Enter never ends the main dialog (its OK is hidden and disabled); Esc and the close box do.
TEST(DialogBuilderTest, EnterAndEscOnTheMainDialog)
{
    App();
    // Key_Return is the main Enter key and Key_Enter the one on the keypad; Qt tells them apart,
    // so both are tried.
    const struct {
        int focus;
        Qt::Key key;
        bool ends;
    } cases[] = {
        {id::kCustomX, Qt::Key_Return, false},
        {id::kCustomY, Qt::Key_Enter, false},
        {id::kCustomX, Qt::Key_Escape, true},
        {id::kSet, Qt::Key_Escape, true},
    };
    for (const auto& c : cases) {
        FakeDialogServices services;
        CTavo2_ResourceEditorDlg dialog(services);
        dialog.OnInitDialog();
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.Control(c.focus)->setFocus();
        QTest::keyClick(dialog.Control(c.focus), c.key);
        EXPECT_EQ(dialog.isVisible(), !c.ends) << c.focus << " " << c.key;
        if (c.ends) {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
    }
    FakeDialogServices services;
    CTavo2_ResourceEditorDlg dialog(services);
    dialog.OnInitDialog();
    dialog.show();
    // QDialog answers close() by rejecting, so the close box ends the dialog with the same result
    // as Esc.
    dialog.close(); // the close box
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(DialogBuilderTest, EnterOnAFocusedPushButtonClicksIt)
{
    App();
    FakeDialogServices services;
    CTavo2_ResourceEditorDlg dialog(services);
    dialog.OnInitDialog();
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.Control(id::kCreateBitmap)->setFocus();
    QTest::keyClick(dialog.Control(id::kCreateBitmap), Qt::Key_Return);
    // No picture has been loaded, so the button's handler answers with this warning. Finding it
    // exactly once shows that Enter clicked the button a single time, and the dialog must stay
    // open.
    EXPECT_EQ(services.messages, (std::vector{testing::Warning("You must load an image first.")}));
    EXPECT_TRUE(dialog.isVisible());
}

TEST(AboutDialogTest, ShowsIconNameVersionAndOk)
{
    App();
    FakeDialogServices services;
    CAboutDlg about(services);
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Tavo2_ResourceEditor"));
    const auto labels = about.findChildren<QLabel*>();
    // The count guards the indexing below, which takes the icon's label first and the text's
    // second, the order in which they were created.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_FALSE(labels[0]->pixmap().isNull());
    EXPECT_EQ(labels[1]->text(), QStringLiteral("Tavo2_ResourceEditor, Version 1.0"));
    EXPECT_EQ(labels[1]->textFormat(), Qt::PlainText);
    auto* ok = about.Controls().Get<QPushButton>(id::kOk);
    ASSERT_NE(ok, nullptr);
    // A QDialog passes Enter on to its default button. The loop below depends on this, as it sends
    // the keys to the dialog itself and not to the button.
    EXPECT_TRUE(ok->isDefault());

    // The same box is shown again for the second key: Return ends it as accepted through OK, Esc
    // as rejected.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        QTest::keyClick(&about, key);
        EXPECT_FALSE(about.isVisible());
        EXPECT_EQ(about.result(), key == Qt::Key_Escape ? QDialog::Rejected : QDialog::Accepted);
    }
}

// One drawing of the icon: every PNG installed in the icon theme is the program's own icon at
// that size, pixel for pixel, and the window's icon is the same.
TEST(ResourcesTest, InstalledIconsAreTheProgramsIcon)
{
    App();
    const QIcon windowIcon = ApplicationIcon();
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        // ZARVEX_ICON_DIR has to be a string literal, since it is joined to the next one at
        // compile time. arg() fills both places of %1, so size 16 gives "/16x16/apps/...".
        const QImage installed(QStringLiteral(ZARVEX_ICON_DIR "/%1x%1/apps/zarvex-bitmap-editor.png").arg(size));
        // A file that is missing or cannot be read gives a null image of size 0 x 0, so it fails
        // here, before the pixels are compared.
        ASSERT_EQ(installed.size(), QSize(size, size));
        // QImage's comparison also fails on differing formats, so both sides are brought to the
        // same one and only the pixels decide.
        const QImage own = RenderApplicationIcon(size).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(installed.convertToFormat(QImage::Format_ARGB32), own);
        // Not blank: the rounded corner is all but clear and the middle is a palette colour.
        EXPECT_LT(qAlpha(own.pixel(0, 0)), 16);
        EXPECT_EQ(qAlpha(own.pixel(size / 2, size / 2)), 255);
        // The window icon is asked only for sizes in kIconSizes. For another size QIcon may return
        // a scaled or smaller pixmap, which could not match pixel for pixel.
        if (std::find(kIconSizes.begin(), kIconSizes.end(), size) != kIconSizes.end()) {
            EXPECT_EQ(windowIcon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32), own);
        }
    }
}

TEST(ResourcesTest, IconSizesAndPlaceholder)
{
    App();
    for (int size : kIconSizes) {
        const QImage icon = RenderApplicationIcon(size);
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_TRUE(icon.hasAlphaChannel());
    }
    // Only the presence of each size is required; further sizes in the icon would pass.
    const QList<QSize> sizes = ApplicationIcon().availableSizes();
    for (int size : kIconSizes)
        EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    const QImage placeholder = PlaceholderPicture();
    // The accessibility test expects this size in words, "236 x 191 pixels", so a new placeholder
    // means changing both.
    EXPECT_EQ(placeholder.size(), QSize(236, 191));
    // The depth is in bits per pixel: 24 means three bytes and no alpha, so a 32-bit format would
    // fail here.
    EXPECT_EQ(placeholder.depth(), 24);
    EXPECT_EQ(LoadResourceString(kIdsAboutBox), QStringLiteral("&About Tavo2_ResourceEditor..."));
    // An id that has no string gives an empty text, so a caller sees a missing string only by
    // checking for that.
    EXPECT_TRUE(LoadResourceString(102).isEmpty());
}

} // namespace
} // namespace zarvex::ui
