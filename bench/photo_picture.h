#pragma once

#include <QImage>

#include <cstdint>

namespace zarvex::bench {

// A made-up photograph in QImage::Format_RGB32, the same for the same size and seed: a sky
// gradient over textured ground, a shaded ball, a soft sun, flat signs and walls in solid
// colours, and sensor noise over everything that is not flat. Shapes are placed in fractions of
// the picture, so the scene looks the same at every size while the texture keeps a fixed grain in
// pixels, as a camera's does.
QImage MakePhotoLikePicture(int width, int height, std::uint32_t seed = 1);

} // namespace zarvex::bench
