#include "fast_png_rows.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace zarvex::fastpng {

namespace {

int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// Undoes a row's filter: out = the row's bytes in plus what the filter predicts from the bytes
// to the left in out and from prev, the row above (zeros for the first row). Bpp is the bytes a
// pixel; the pixel to the left is carried in registers, so each channel's chain of additions
// does not wait on memory. False for a filter type the format does not define. Out of line, like
// StorePixels: inlined, the promise that the rows do not overlap is lost and the loops that
// should work 16 bytes at a time go byte by byte.
template <int Bpp>
[[gnu::noinline]] bool Unfilter(int type, const Byte* __restrict in, Byte* __restrict out, const Byte* __restrict prev,
              std::size_t n)
{
    Byte left[Bpp];
    switch (type) {
    case 0:
        std::memcpy(out, in, n);
        return true;
    case 1:
        for (int c = 0; c < Bpp; ++c)
            out[c] = left[c] = in[c];
        for (std::size_t i = Bpp; i < n; i += Bpp)
            for (int c = 0; c < Bpp; ++c)
                out[i + c] = left[c] = static_cast<Byte>(in[i + c] + left[c]);
        return true;
    case 2:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<Byte>(in[i] + prev[i]);
        return true;
    case 3:
        for (int c = 0; c < Bpp; ++c)
            out[c] = left[c] = static_cast<Byte>(in[c] + (prev[c] >> 1));
        for (std::size_t i = Bpp; i < n; i += Bpp)
            for (int c = 0; c < Bpp; ++c)
                out[i + c] = left[c] = static_cast<Byte>(in[i + c] + ((left[c] + prev[i + c]) >> 1));
        return true;
    case 4:
        for (int c = 0; c < Bpp; ++c)
            out[c] = left[c] = static_cast<Byte>(in[c] + prev[c]);
        for (std::size_t i = Bpp; i < n; i += Bpp)
            for (int c = 0; c < Bpp; ++c)
                out[i + c] = left[c] =
                    static_cast<Byte>(in[i + c] + Paeth(left[c], prev[i + c], prev[i + c - Bpp]));
        return true;
    default:
        return false;
    }
}

// A row of unfiltered bytes as 32-bit pixels, alpha dropped.
template <int Bpp>
[[gnu::noinline]] void StorePixels(const Byte* __restrict row, std::uint32_t* __restrict px, int width)
{
    for (int x = 0; x < width; ++x) {
        const Byte* s = row + static_cast<std::size_t>(x) * Bpp;
        px[x] = 0xFF000000u | (std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2];
    }
}

// Calls use(x, v) with each sample v of a row of width samples of depth bits, packed from the most
// significant bit, or at 8 bits step bytes apart.
template <class Use>
inline void ForEachSample(const Byte* __restrict row, int width, int depth, int step, Use use)
{
    if (depth == 8) {
        for (int x = 0; x < width; ++x)
            use(x, row[static_cast<std::size_t>(x) * step]);
        return;
    }
    const int perByte = 8 / depth, mask = (1 << depth) - 1;
    for (int x = 0; x < width; ++x)
        use(x, (row[x / perByte] >> (8 - depth * (x % perByte + 1))) & mask);
}

// A row of samples that pick a colour (grey levels, palette entries) as 32-bit pixels (2 bytes
// apart for grey with alpha, whose alpha byte is dropped). Returns the largest sample, so that a
// palette index past the palette's end is seen.
[[gnu::noinline]] int StoreSampledPixels(const Byte* __restrict row, std::uint32_t* __restrict px, int width,
                                         int depth, int step, const Colours& colours)
{
    int largest = 0;
    ForEachSample(row, width, depth, step, [&](int x, int v) {
        largest = std::max(largest, v);
        px[x] = colours[static_cast<std::size_t>(v)];
    });
    return largest;
}

// A row of 16-bit grey samples (most significant byte first) as 32-bit pixels: each at the
// nearest 8-bit level (v / 257, rounded), as Qt's conversion gives it.
[[gnu::noinline]] void StoreDeepGreyPixels(const Byte* __restrict row, std::uint32_t* __restrict px, int width)
{
    for (int x = 0; x < width; ++x) {
        const Byte* s = row + static_cast<std::size_t>(x) * 2;
        const std::uint32_t v = (std::uint32_t{s[0]} << 8) | s[1];
        const std::uint32_t level = (v + 128 - ((v + 128) >> 8)) >> 8;
        px[x] = 0xFF000000u | level * 0x010101u;
    }
}

// The alpha bytes of a row of unfiltered samples: every step-th byte from offset (RGBA: 4 and
// 3; grey with alpha at 8 bits: 2 and 1).
void StoreAlpha(const Byte* __restrict row, std::uint8_t* __restrict alpha, int width, int step, int offset)
{
    for (int x = 0; x < width; ++x)
        alpha[x] = row[static_cast<std::size_t>(x) * step + offset];
}

// The alpha of a row of palette indices of depth bits, from the palette's tRNS entries.
void StorePaletteAlpha(const Byte* __restrict row, std::uint8_t* __restrict alpha, int width, int depth,
                       const std::array<std::uint8_t, 256>& entryAlpha)
{
    ForEachSample(row, width, depth, 1, [&](int x, int v) { alpha[x] = entryAlpha[static_cast<std::size_t>(v)]; });
}

// Unfilters each row into a scratch row first (at the end of the picture's buffer, the row above
// in the buffer has been overwritten by the time the next row is unfiltered), then store turns
// the unfiltered row into pixels.
template <int Bpp, class Store>
bool StoreRows(const Byte* filtered, std::size_t rowBytes, int width, int height, std::uint32_t* pixels, Store store)
{
    std::vector<Byte> rows;
    try {
        rows.assign(2 * rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Byte* prev = rows.data();
    Byte* cur = prev + rowBytes;
    for (int y = 0; y < height; ++y) {
        const Byte* in = filtered + static_cast<std::size_t>(y) * (rowBytes + 1);
        if (!Unfilter<Bpp>(in[0], in + 1, cur, prev, rowBytes))
            return false;
        store(cur, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width);
        std::swap(prev, cur);
    }
    return true;
}

} // namespace

// Rows are stored in order, so a count gives the alpha plane's row.
bool StoreAllRows(const Byte* filtered, const PngLayout& layout, std::uint32_t* pixels, AlphaPlane* alpha)
{
    const int w = static_cast<int>(layout.width), h = static_cast<int>(layout.height);
    if (layout.colourType == kRgb)
        return StoreRows<3>(filtered, layout.rowBytes, w, h, pixels, StorePixels<3>);
    int y = 0;
    if (layout.colourType == kRgba) {
        if (alpha == nullptr)
            return StoreRows<4>(filtered, layout.rowBytes, w, h, pixels, StorePixels<4>);
        return StoreRows<4>(filtered, layout.rowBytes, w, h, pixels, [&](const Byte* row, std::uint32_t* px, int width) {
            StorePixels<4>(row, px, width);
            StoreAlpha(row, alpha->Row(y++), width, 4, 3);
        });
    }
    if (layout.depth == 16)
        return StoreRows<2>(filtered, layout.rowBytes, w, h, pixels, StoreDeepGreyPixels);
    int largest = 0;
    const auto sampled = [&](const Byte* row, std::uint32_t* px, int width) {
        largest = std::max(largest, StoreSampledPixels(row, px, width, layout.depth, layout.bpp, layout.colours));
        if (alpha == nullptr)
            return;
        if (layout.colourType == kGreyAlpha)
            StoreAlpha(row, alpha->Row(y), width, 2, 1);
        else if (layout.hasEntryAlpha)
            StorePaletteAlpha(row, alpha->Row(y), width, layout.depth, layout.entryAlpha);
        ++y;
    };
    const bool stored = layout.bpp == 2 ? StoreRows<2>(filtered, layout.rowBytes, w, h, pixels, sampled)
                                        : StoreRows<1>(filtered, layout.rowBytes, w, h, pixels, sampled);
    return stored && (layout.colourType != kPalette || largest < layout.paletteEntries);
}

bool StoreOneRow(const PngLayout& layout, const Byte* in, Byte* cur, const Byte* prev, std::uint32_t* px, int& largest)
{
    const int w = static_cast<int>(layout.width);
    bool unfiltered = false;
    switch (layout.bpp) {
    case 1: unfiltered = Unfilter<1>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    case 2: unfiltered = Unfilter<2>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    case 3: unfiltered = Unfilter<3>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    default: unfiltered = Unfilter<4>(in[0], in + 1, cur, prev, layout.rowBytes); break;
    }
    if (!unfiltered)
        return false;
    if (layout.colourType == kRgb)
        StorePixels<3>(cur, px, w);
    else if (layout.colourType == kRgba)
        StorePixels<4>(cur, px, w);
    else if (layout.depth == 16)
        StoreDeepGreyPixels(cur, px, w);
    else
        largest = std::max(largest, StoreSampledPixels(cur, px, w, layout.depth, layout.bpp, layout.colours));
    return true;
}

} // namespace zarvex::fastpng
