/*
 * Describes the three dialogs as constant tables and hands them out by reference. Each control
 * table is wrapped, with its dialog's caption and size, in a DialogTemplate, which the accessors
 * return and the TemplateDialog constructor passes to BuildDialog. Everything has static storage,
 * so the references and the spans inside them stay valid for the whole run.
 */
#include "templates.h"

namespace zarvex::ui {
namespace {

using K = ControlKind;

// OK ends at x 113 + 50 = 163 and y 41 + 14 = 55, which leaves 7 units to the right and bottom
// edges of the 170 x 62 client area.
constexpr ControlTemplate kAboutControls[] = {
    {kNoId, K::Icon, "", 14, 14, 21, 20, kNone},
    {kNoId, K::Label, "Tavo2_ResourceEditor, Version 1.0", 42, 14, 114, 8, kGroup},
    {id::kOk, K::DefPushButton, "OK", 113, 41, 50, 14, kGroup | kTabStop},
};

// Moving a row or its kGroup flag can change which radio buttons clear each other. The resize
// group runs from 320x240 to Custom and ends at the "X:" label's kGroup; the dither group ends at
// the status label's, and the palette group runs to the end of the table.
constexpr ControlTemplate kMainControls[] = {
    {id::kOk, K::DefPushButton, "OK", 209, 352, 50, 14, kHidden | kDisabled | kTabStop},
    {id::kCancel, K::PushButton, "Cancel", 406, 352, 50, 14, kHidden | kTabStop},
    {id::kLoadSourceImage, K::PushButton, "Load Source Image", 18, 18, 90, 36, kTabStop},
    {id::kPicture, K::Picture, "", 18, 144, 159, 119, kBorder},
    {kNoId, K::GroupBox, "Resize Options", 147, 17, 129, 95, kNone},
    {id::k320x240, K::RadioButton, "320x240", 162, 30, 93, 9, kGroup},
    {id::k160x120, K::RadioButton, "160x120", 162, 42, 93, 9, kNone},
    {id::kNoResize, K::RadioButton, "No Resize", 162, 54, 93, 9, kNone},
    {id::kCustom, K::RadioButton, "Custom:", 162, 66, 93, 9, kNone},
    {id::kCustomX, K::Edit, "", 183, 78, 54, 12, kBorder | kTabStop},
    {id::kCustomY, K::Edit, "", 183, 95, 54, 12, kBorder | kTabStop},
    {kNoId, K::Label, "X:", 168, 78, 8, 12, kGroup},
    {kNoId, K::Label, "Y:", 168, 96, 8, 12, kGroup},
    {id::kCreateBitmap, K::PushButton, "Create Zarvex Bitmap", 18, 66, 90, 36, kTabStop},
    {kNoId, K::GroupBox, "Dither Options", 294, 66, 122, 58, kNone},
    {id::kDitherNone, K::RadioButton, "None", 306, 78, 80, 9, kGroup},
    {id::kFloydSteinberg, K::RadioButton, "Floyd-Steinberg", 306, 90, 88, 11, kNone},
    {id::kSierra24A, K::RadioButton, "Sierra-2-4A", 306, 102, 72, 12, kNone},
    {id::kSet, K::PushButton, "Set", 243, 80, 30, 27, kTabStop},
    {id::kStatus, K::Label, "", 18, 132, 338, 10, kGroup},
    {kNoId, K::GroupBox, "Palette Mode", 294, 6, 126, 54, kNone},
    {id::kTavo2, K::RadioButton, "Tavo2", 306, 18, 78, 12, kGroup},
    {id::kVga, K::RadioButton, "VGA, Tavo1", 306, 30, 78, 12, kNone},
    {id::kTv, K::RadioButton, "TV (standard)", 306, 42, 84, 12, kNone},
};

// The boxes of "Custom:" follow their labels only on screen; in template order the labels come
// after them.
constexpr LabelFor kMainLabels[] = {
    {"X:", id::kCustomX},
    {"Y:", id::kCustomY},
};

// OK is hidden here but, unlike the main dialog's, not disabled.
constexpr ControlTemplate kPreviewControls[] = {
    {id::kOk, K::DefPushButton, "OK", 205, 338, 50, 14, kHidden | kTabStop},
    {id::kCancel, K::PushButton, "Cancel", 340, 338, 50, 14, kHidden | kTabStop},
    {id::kPreview, K::Picture, "", 18, 70, 108, 75, kBorder},
    {kNoId, K::Label, "Zarvex Bitmap Preview:", 22, 19, 123, 16, kNone},
    {id::kSaveAsBmp, K::PushButton, "Save as .BMP", 210, 18, 139, 36, kTabStop},
};

// The spans refer to the arrays above without copying them.
constexpr DialogTemplate kAbout{100, "About Tavo2_ResourceEditor", 170, 62, false, kAboutControls, {}};
constexpr DialogTemplate kMain{102, "Zarvex Bitmap Editor", 463, 373, true, kMainControls, kMainLabels};
constexpr DialogTemplate kPreview{130, "Save Zarvex Bitmap", 397, 359, false, kPreviewControls, {}};

} // namespace

const DialogTemplate& AboutTemplate() { return kAbout; }
const DialogTemplate& MainTemplate() { return kMain; }
const DialogTemplate& PreviewTemplate() { return kPreview; }

// The ampersand makes A the mnemonic when the text is used in a menu.
QString LoadResourceString(int id)
{
    if (id == kIdsAboutBox)
        return QStringLiteral("&About Tavo2_ResourceEditor...");
    return {};
}

} // namespace zarvex::ui
