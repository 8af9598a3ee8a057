/*
 * Translates palette and dither modes to their text names and back. One constant table per enum
 * serves both directions, so the name written for a mode is also the one read back as it. Two
 * templates scan a table from the top, and the four public functions only choose which table to
 * scan.
 */
#include "mode_names.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zarvex {

namespace {

constexpr std::pair<PaletteMode, const char*> kPaletteNames[] = {
    {PaletteMode::Tavo2, "tavo2"}, {PaletteMode::Vga, "vga"}, {PaletteMode::Tv, "tv"}};
constexpr std::pair<DitherMode, const char*> kDitherNames[] = {
    {DitherMode::None, "none"}, {DitherMode::FloydSteinberg, "floyd-steinberg"}, {DitherMode::Sierra24A, "sierra-2-4a"}};

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters because std::tolower is undefined for a negative value other
               // than EOF, which a plain char above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename Mode, std::size_t N>
const char* NameOf(const std::pair<Mode, const char*> (&table)[N], Mode mode)
{
    for (const auto& [m, name] : table)
        if (m == mode)
            return name;
    // Reached only for a value with no row in the table; callers get a valid empty string, not a
    // null pointer.
    return "";
}

template <typename Mode, std::size_t N>
std::optional<Mode> ModeNamed(const std::pair<Mode, const char*> (&table)[N], std::string_view name)
{
    for (const auto& [m, n] : table)
        if (SameIgnoringCase(name, n))
            return m;
    return std::nullopt;
}

} // namespace

const char* PaletteModeName(PaletteMode mode) { return NameOf(kPaletteNames, mode); }
const char* DitherModeName(DitherMode mode) { return NameOf(kDitherNames, mode); }
std::optional<PaletteMode> PaletteModeFromName(std::string_view name) { return ModeNamed(kPaletteNames, name); }
std::optional<DitherMode> DitherModeFromName(std::string_view name) { return ModeNamed(kDitherNames, name); }

} // namespace zarvex
