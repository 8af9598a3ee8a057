#pragma once

#include "options.h"

#include <QString>

namespace zarvex::cli {

struct FileOutcome {
    bool ok = true;
    QString message; // for a failure: one line, without the input's name
};

// Decodes input, converts it as the options say and encodes the result to output.
FileOutcome ConvertFile(const Options& options, const QString& input, const QString& output);

// True when both paths name the same existing file (through links and other spellings too).
bool IsSameFile(const QString& a, const QString& b);

} // namespace zarvex::cli
