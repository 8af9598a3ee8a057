// Run by the build: fills every candidate record of the TV palette with CandidateRecords, the
// search the program runs, and writes them as a C++ source of constant data (prebuilt_records.h).
// Fails, and with it the build, when a cell has more candidates than a record holds: the table
// must be complete for the program to read it without filling anything.
//
//   make_prebuilt_records OUTPUT.cpp

#include "candidate_records.h"

#include <cstdio>
#include <string>

namespace {

using namespace zarvex;
using namespace zarvex::search;

void WriteBytes(std::string& out, const std::uint8_t (&bytes)[8])
{
    out += '{';
    for (int k = 0; k < 8; ++k) {
        out += std::to_string(bytes[k]);
        out += k < 7 ? "," : "}";
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_prebuilt_records OUTPUT.cpp\n");
        return 2;
    }
    Palette palette{};
    BuildTvPalette(palette);
    CellSearch cells(DistinctEntries(palette));
    CandidateRecords records(cells, palette);

    std::string out = "// Made by the build (make_prebuilt_records.cpp): do not edit.\n"
                      "#include \"conversion/search/prebuilt_records.h\"\n\n"
                      "namespace zarvex::search {\n\n"
                      "alignas(CandidateRecord) const CandidateRecord kPrebuiltTvRecords[CandidateRecords::kCells] = {\n";
    for (std::size_t cell = 0; cell < CandidateRecords::kCells; ++cell) {
        if (!records.Fill(cell)) {
            std::fprintf(stderr, "make_prebuilt_records: cell %zu of the TV palette has more than eight candidates\n", cell);
            return 1;
        }
        const CandidateRecord& r = records.Record(cell);
        out += '{';
        WriteBytes(out, r.blue);
        out += ',';
        WriteBytes(out, r.green);
        out += ',';
        WriteBytes(out, r.red);
        out += ',';
        WriteBytes(out, r.index);
        out += "},\n";
    }
    out += "};\n\n} // namespace zarvex::search\n";

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "make_prebuilt_records: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
