#pragma once

// The words of zarvex-bitmap: every sentence a user reads about an input, an output or a limit
// is made here, from the codes and data that the image layer and the conversion return.

#include "imaging/encode.h"
#include "imaging/firmware_formats.h"
#include "imaging/image.h"

#include <QByteArray>
#include <QString>

namespace zarvex::cli {

// A name as the system holds it, for a message: its bytes as they are, except control
// characters (a newline, an escape), which are written as \n, \t, \r or \xHH so that one
// message stays one line and nothing reaches the terminal raw.
QByteArray Printable(const QByteArray& name);

// "W and H below 67108864, W x H at most 268435456 pixels (16384 x 16384)"
QByteArray SizeLimitText();

// Why --symbol refuses a name.
QByteArray SymbolProblemText(CIdentifierCheck check, const QString& name);

// "File not found or invalid format (REASON)" for an input that could not be read.
QByteArray DecodeFailureText(const DecodeResult& result);

// "cannot save OUTPUT: REASON", the reason the system's own words where it gave them.
QByteArray SaveFailureText(const QByteArray& output, const SaveResult& result);

// "the output OUTPUT exists; skipped (--no-clobber)"
QByteArray NoClobberSkipText(const QByteArray& output);

} // namespace zarvex::cli
