/*
 * Turns the palette mode chosen in the options into a titled palette file, reporting a skip, a
 * failure or a write as a FileOutcome.
 */
#include "palette_export.h"

#include "messages.h"
#include "platform.h"

#include "conversion/palette.h"
#include "imaging/palette_files.h"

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
    // Reached only by a mode without a case above, which would otherwise run off the function's
    // end.
    return QStringLiteral("Zarvex");
}

} // namespace

FileOutcome ExportPalette(const Options& options)
{
    const QByteArray& output = options.output;
    // Tested before anything is written; a link that points nowhere counts as taken too.
    if (options.noClobber && NameIsTaken(output))
        return FileOutcome::Skipped(NoClobberSkipText(output));
    Palette palette{};
    // exportPalette must be set by now: dereferencing an empty optional is undefined.
    BuildPalette(*options.exportPalette, palette);
    const SaveResult saved = SavePaletteFile(palette, PaletteTitle(*options.exportPalette), output);
    if (!saved.ok())
        return FileOutcome::Failed(PaletteSaveFailureText(output, saved));
    return FileOutcome::Written();
}

} // namespace zarvex::cli
