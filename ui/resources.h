#pragma once

// The pictures of the program, drawn in code so that no binary file has to be kept: the
// application icon (resource 128) and the placeholder that the main dialog shows until the
// first picture is loaded (resource 132).

#include <QIcon>
#include <QImage>

#include <array>

namespace zarvex::ui {

// The pixel sizes the application icon is drawn at.
inline constexpr std::array<int, 5> kIconSizes = {16, 24, 32, 48, 256};

// The icon at one size, size x size pixels with alpha.
QImage DrawApplicationIcon(int size);
// Icon 128 with every size of kIconSizes.
QIcon ApplicationIcon();

inline constexpr int kPlaceholderWidth = 236;
inline constexpr int kPlaceholderHeight = 191;
// The placeholder picture: 236 x 191 pixels, 24 bits per pixel.
QImage PlaceholderPicture();

} // namespace zarvex::ui
