#pragma once

// The error-diffusion kernels as data, read by the portable row loop and the vector one alike.

namespace zarvex {

// One share of a pixel's error: to the pixel rowsDown rows below and `along` pixels further in
// the scan direction (negative: behind). Its slot offset is rowsDown * W + along * direction, a
// linear offset, so a share that leaves a row at its end lands in another pixel's slot rather
// than being dropped. Only a neighbour ahead in the row is guarded by the row's end.
struct Tap {
    int rowsDown;
    int along;
    int weight;
    bool onlyIfAheadExists;
};

struct Kernel {
    int shift; // the divisor is 1 << shift
    int tapCount;
    Tap taps[4];
};

inline constexpr Kernel kFloydSteinberg = {4, 4, {{0, 1, 7, true}, {1, 1, 1, true}, {1, 0, 5, false}, {1, -1, 3, false}}};
inline constexpr Kernel kSierra24A = {2, 3, {{0, 1, 2, true}, {1, 0, 1, false}, {1, -1, 1, false}, {}}};

// The weight of the kernel's share to the pixel rowsDown rows below and `along` pixels ahead,
// 0 when it has none.
constexpr int WeightOf(const Kernel& k, int rowsDown, int along)
{
    for (int i = 0; i < k.tapCount; ++i)
        if (k.taps[i].rowsDown == rowsDown && k.taps[i].along == along)
            return k.taps[i].weight;
    return 0;
}

// The shares of an edge pixel x of a row width wide scanned in direction d (+1 or -1), each given
// to add(rowsDown, column, weight): a share's slot is at linear offset rowsDown * W + along * d,
// so a column past either end of the row names a slot of the neighbouring row; a share to a
// pixel ahead is cut off where there is none.
template <class Add>
constexpr void ForEachEdgeShare(const Kernel& k, int x, int d, int width, Add&& add)
{
    const bool aheadExists = d < 0 ? x > 0 : x < width - 1;
    for (int i = 0; i < k.tapCount; ++i) {
        const Tap& tap = k.taps[i];
        if (tap.onlyIfAheadExists && !aheadExists)
            continue;
        int rowsDown = tap.rowsDown;
        int column = x + tap.along * d;
        if (column < 0) {
            --rowsDown;
            column += width;
        } else if (column >= width) {
            ++rowsDown;
            column -= width;
        }
        add(rowsDown, column, tap.weight);
    }
}

// A pixel's three channels, worked on together: an error, or a share of one.
struct Channels {
    int red, green, blue;
};

} // namespace zarvex
