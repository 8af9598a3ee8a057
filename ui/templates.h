#pragma once

// The three dialogs as resource tables: every control with its id, kind, text, place and size
// in dialog units and its style flags, in the order of the resource. That order is the tab
// order, the z-order and the order in which radio groups are walked.

#include <QString>

#include <span>

namespace zarvex::ui {

enum class ControlKind {
    DefPushButton, // push button that Enter clicks while no other push button has the focus
    PushButton,
    RadioButton,   // selects itself when clicked and clears the others of its group
    Edit,          // single line, bordered, scrolls horizontally, accepts any characters
    Label,
    GroupBox,
    Picture,       // shows a bitmap at the bitmap's own size from its top-left corner
    Icon,          // shows the application icon
};

enum ControlFlag : unsigned {
    kNone = 0,
    kHidden = 1u << 0,
    kDisabled = 1u << 1,
    kGroup = 1u << 2,   // starts a group: ends the radio group before it
    kTabStop = 1u << 3,
    kBorder = 1u << 4,
};

inline constexpr int kNoId = -1; // a control that the code never addresses

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text; // UTF-8, shown exactly as written
    int x, y, cx, cy; // dialog units, top-left corner and size
    unsigned flags;
};

// A label that names another control: a screen reader reads the control by the label's text
// (without its colon), as a sighted user reads the label beside it.
struct LabelFor {
    const char* label; // the text of a label of the same template
    int control;       // the id of the control it names
};

struct DialogTemplate {
    int id;
    const char* caption;
    int cx, cy;          // client size in dialog units
    bool sizable;        // a sizing border; without it the dialog keeps its size
    std::span<const ControlTemplate> controls;
    std::span<const LabelFor> labels;
};

// Template 100, the About box.
const DialogTemplate& AboutTemplate();
// Template 102, the main editor dialog.
const DialogTemplate& MainTemplate();
// Template 130, the preview-and-save dialog.
const DialogTemplate& PreviewTemplate();

// The control ids the code addresses.
namespace id {
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kLoadSourceImage = 1000;
inline constexpr int kPicture = 1001;
inline constexpr int k320x240 = 1002;
inline constexpr int k160x120 = 1003;
inline constexpr int kNoResize = 1004;
inline constexpr int kCustom = 1005;
inline constexpr int kCustomX = 1006;
inline constexpr int kCustomY = 1007;
inline constexpr int kCreateBitmap = 1008;
inline constexpr int kSaveAsBmp = 1009;
inline constexpr int kPreview = 1010;
inline constexpr int kDitherNone = 1011;
inline constexpr int kFloydSteinberg = 1012;
inline constexpr int kSierra24A = 1013;
inline constexpr int kSet = 1016;
inline constexpr int kStatus = 1017;
inline constexpr int kTavo2 = 1018;
inline constexpr int kVga = 1019;
inline constexpr int kTv = 1020;
} // namespace id

// String resources.
inline constexpr int kIdsAboutBox = 101;
// The window-menu command of the About item; the system owns the low four bits of the id.
inline constexpr unsigned kIdmAboutBox = 0x0010;

// The text of a string resource; empty for an id that has none.
QString LoadResourceString(int id);

} // namespace zarvex::ui
