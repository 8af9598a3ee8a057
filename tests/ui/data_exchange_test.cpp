// Reading integer boxes, and the exchange's stop-at-the-first-failure rule on a real dialog.

#include "ui/data_exchange.h"
#include "ui/main_dialog.h"
#include "dialog_test_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include <limits>

namespace zarvex::ui {
namespace {

using testing::App;
using testing::FakeDialogServices;

// ParseBoxInteger clamps to these two bounds. kMax also turns up in the exchange test below, where
// a typed 99999999999 is stored as kMax and then fails the range check.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Leading spaces and tabs are skipped, one sign may follow, and the digits end at the first other
// character. The sign must touch its digit, so "- 5" and "+-5" have no value.
TEST(ParseBoxIntegerTest, ReadsTheLeadingDecimalInteger)
{
    // The rows with long padding pin the 63-character cut. After 61 spaces, "12345" keeps just its
    // first two digits and reads as 12; after 62 spaces the "5" is character 63 and counts, after
    // 63 it is dropped. A "1" with 70 zeros is cut to 63 digits, still far beyond 32 bits, so it
    // clamps.
    const struct {
        QString text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {QStringLiteral("160"), 160},
        {QStringLiteral("12px"), 12},
        {QStringLiteral("  \t42"), 42},
        {QStringLiteral("+7"), 7},
        {QStringLiteral("-7"), -7},
        {QStringLiteral("0"), 0},
        {QStringLiteral("007"), 7},
        {QStringLiteral("3 4"), 3},
        {QStringLiteral("1.9"), 1},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("x12"), std::nullopt},
        {QStringLiteral("- 5"), std::nullopt},
        {QStringLiteral("+-5"), std::nullopt},
        {QStringLiteral("2147483647"), kMax},
        {QStringLiteral("-2147483648"), kMin},
        // Beyond 32 bits: the nearest bound, never a wrapped value.
        {QStringLiteral("2147483648"), kMax},
        {QStringLiteral("4294967297"), kMax},
        {QStringLiteral("99999999999999999999999999"), kMax},
        {QStringLiteral("-2147483649"), kMin},
        // Only the first 63 characters count.
        {QString(62, QLatin1Char(' ')) + QStringLiteral("5"), 5},
        {QString(63, QLatin1Char(' ')) + QStringLiteral("5"), std::nullopt},
        {QStringLiteral("1") + QString(70, QLatin1Char('0')), kMax},
        {QString(61, QLatin1Char(' ')) + QStringLiteral("12345"), 12},
    };
    // The whole optional is compared, so a box that reads as 0 is told apart from one that holds
    // no number.
    for (const auto& c : cases)
        EXPECT_EQ(ParseBoxInteger(c.text), c.value) << '"' << c.text.toStdString() << '"';
}

class MainExchangeTest : public ::testing::Test {
protected:
    // The comma expression makes the QApplication exist before the dialog, because a QWidget
    // cannot be built without one. services_ is declared before dialog_ so that it is built first
    // and outlives the dialog that was given it.
    MainExchangeTest() : dialog_((App(), services_)) { dialog_.OnInitDialog(); }
    QLineEdit* Box(int id) { return dialog_.Controls().Get<QLineEdit>(id); }
    // setChecked does not emit clicked(), so this sets up the state without running what is
    // connected to a click.
    void Check(int id) { dialog_.Controls().Get<QRadioButton>(id)->setChecked(true); }

    FakeDialogServices services_;
    CTavo2_ResourceEditorDlg dialog_;
};

// The table fixes the order of the steps: the resize and dither groups, the X box, the Y box, the
// range checks, then the palette. With "0" and "50" both numbers are stored before the range
// message appears, so the ranges are checked after both boxes are parsed.
TEST_F(MainExchangeTest, ReadStopsAtTheFirstFailingStepAndKeepsWhatWasRead)
{
    const struct {
        const char* x;
        const char* y;
        const char* message; // nullptr: the read passes
        std::int32_t customX, customY;
        bool paletteRead;
    } cases[] = {
        {"12px", "1000", nullptr, 12, 1000, true},
        {"1", "1", nullptr, 1, 1, true},
        {"abc", "50", "Enter an integer.", 160, 120, false},
        {"50", "", "Enter an integer.", 50, 120, false},
        {"0", "50", "Enter an integer between 1 and 1000.", 0, 50, false},
        {"50", "1001", "Enter an integer between 1 and 1000.", 50, 1001, false},
        {"99999999999", "5", "Enter an integer between 1 and 1000.", kMax, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " x " + c.y);
        // The presets differ from what the controls will show, so a member that was not read is
        // recognised by its old value. With "50" and an empty Y box, X becomes 50 while Y keeps
        // 120.
        dialog_.m_nCustomX = 160;
        dialog_.m_nCustomY = 120;
        dialog_.m_nPaletteMode = 0;
        dialog_.m_nDitherMode = 0;
        dialog_.m_nResizeOption = 1;
        // One dialog and one services object serve all the cases, so a warning from the case
        // before must not be counted again.
        services_.messages.clear();
        Box(id::kCustomX)->setText(QString::fromUtf8(c.x));
        Box(id::kCustomY)->setText(QString::fromUtf8(c.y));
        // Each of these three buttons is the third of its group, so a group that is read gives
        // index 2.
        Check(id::kNoResize);
        Check(id::kSierra24A);
        Check(id::kTv);

        EXPECT_EQ(dialog_.UpdateData(true), c.message == nullptr);
        if (c.message)
            EXPECT_EQ(services_.messages, (std::vector{testing::Warning(c.message)}));
        else
            EXPECT_TRUE(services_.messages.empty());
        // An out-of-range number stays in the member after a failed read, such as 1001 in
        // m_nCustomY. The members count as valid only when UpdateData(true) returned true.
        EXPECT_EQ(dialog_.m_nCustomX, c.customX);
        EXPECT_EQ(dialog_.m_nCustomY, c.customY);
        // The two groups before the boxes are read in every case; the palette after them only
        // when every box passed.
        EXPECT_EQ(dialog_.m_nResizeOption, 2);
        EXPECT_EQ(dialog_.m_nDitherMode, 2);
        EXPECT_EQ(dialog_.m_nPaletteMode, c.paletteRead ? 2 : 0);
        // The boxes keep what the user typed.
        EXPECT_EQ(Box(id::kCustomX)->text(), QString::fromUtf8(c.x));
    }
}

// Writing does not apply the limits that reading does: -5 and 2147483647 are shown as they are,
// and the call still returns true.
TEST_F(MainExchangeTest, WriteShowsEveryMember)
{
    const struct {
        std::int32_t resize, dither, palette, x, y;
        const char* status;
        int checked[3];
    } cases[] = {
        {0, 1, 2, 1, 1000, "x= 1, y= 2, file= a.png", {id::k320x240, id::kFloydSteinberg, id::kTv}},
        {3, 2, 1, -5, 2147483647, "", {id::kCustom, id::kSierra24A, id::kVga}},
        {2, 0, 0, 160, 120, "name", {id::kNoResize, id::kDitherNone, id::kTavo2}},
    };
    // The cases share one dialog, so each write must also clear the buttons that the case before
    // had checked.
    for (const auto& c : cases) {
        dialog_.m_nResizeOption = c.resize;
        dialog_.m_nDitherMode = c.dither;
        dialog_.m_nPaletteMode = c.palette;
        dialog_.m_nCustomX = c.x;
        dialog_.m_nCustomY = c.y;
        dialog_.m_strStatus = QString::fromUtf8(c.status);
        EXPECT_TRUE(dialog_.UpdateData(false));
        EXPECT_EQ(Box(id::kCustomX)->text(), QString::number(c.x));
        EXPECT_EQ(Box(id::kCustomY)->text(), QString::number(c.y));
        EXPECT_EQ(dialog_.Controls().Get<QLabel>(id::kStatus)->text(), QString::fromUtf8(c.status));
        // Each case lists one button per group, so this walk over the three groups also proves
        // that the others are clear.
        for (int first : {id::k320x240, id::kDitherNone, id::kTavo2})
            for (QAbstractButton* b : dialog_.Controls().RadioGroup(first))
                EXPECT_EQ(b->isChecked(), b == dialog_.Control(c.checked[0]) || b == dialog_.Control(c.checked[1]) ||
                                              b == dialog_.Control(c.checked[2]));
    }
}

} // namespace
} // namespace zarvex::ui
