#pragma once

// The pictures of the program: the application icon (resource 128), rendered from the SVG that
// is built into the program and from which the installed theme icons are made too, and the
// placeholder that the main dialog shows until the first picture is loaded (resource 132),
// drawn in code.

#include <QIcon>
#include <QImage>

#include <array>

namespace zarvex::ui {

// The pixel sizes the application icon is rendered at.
inline constexpr std::array<int, 5> kIconSizes = {16, 24, 32, 48, 256};

// The resource that holds the icon's SVG.
inline constexpr const char* kApplicationIconSvg = ":/icons/zarvex-bitmap-editor.svg";

// The icon at one size, size x size pixels with alpha; a null image when Qt's SVG image plugin
// is missing.
QImage RenderApplicationIcon(int size);
// Icon 128 with every size of kIconSizes.
QIcon ApplicationIcon();

inline constexpr int kPlaceholderWidth = 236;
inline constexpr int kPlaceholderHeight = 191;
// The placeholder picture: 236 x 191 pixels, 24 bits per pixel.
QImage PlaceholderPicture();

} // namespace zarvex::ui
