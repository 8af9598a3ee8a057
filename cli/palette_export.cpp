#include "palette_export.h"

#include "messages.h"

#include "conversion/palette.h"
#include "imaging/palette_files.h"

#include <sys/stat.h>

namespace zarvex::cli {

namespace {

// The name a drawing program shows for the palette (GIMP's palette list).
QString PaletteTitle(PaletteMode mode)
{
    switch (mode) {
    case PaletteMode::Tavo2:
        return QStringLiteral("Zarvex Tavo2");
    case PaletteMode::Vga:
        return QStringLiteral("Zarvex VGA");
    case PaletteMode::Tv:
        return QStringLiteral("Zarvex TV");
    }
    return QStringLiteral("Zarvex");
}

} // namespace

FileOutcome ExportPalette(const Options& options)
{
    const QByteArray& output = options.output;
    if (struct stat st {}; options.noClobber && ::lstat(output.constData(), &st) == 0)
        return {true, true, "the output " + Printable(output) + " exists; skipped (--no-clobber)"};
    Palette palette{};
    BuildPalette(*options.exportPalette, palette);
    const SaveResult saved = SavePaletteFile(palette, PaletteTitle(*options.exportPalette), output);
    if (!saved.ok())
        return {false, false, SaveFailureText(output, saved)};
    return {};
}

} // namespace zarvex::cli
