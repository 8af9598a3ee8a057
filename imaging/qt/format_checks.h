#pragma once

// The checks of the files that Qt's readers read, by format: before a reader reads a header,
// after a read that succeeded, and after one that refused the file as damaged. Each format that
// needs a check has one row in a table (format_checks.cpp); every other format goes through as
// its reader decides.

#include "imaging/decode_result.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

class QIODevice;

namespace zarvex {

// What a check before reading says of a file: whether Qt's reader may be given it at all, and a
// range of it, whole chunks, that the reader must not see.
struct ReadingPlan {
    bool fits = true;
    qint64 skipFrom = -1; // the bytes to leave out: [skipFrom, skipFrom + skipLength)
    qint64 skipLength = 0;
};

// The check of a file in format (a reader's lower-case name, as its first bytes give it) before
// Qt's reader reads any header; nothing when the format needs none, and then the device has not
// been read. Otherwise the device stands anywhere afterwards.
std::optional<ReadingPlan> CheckBeforeReading(QIODevice& device, const QByteArray& format);

// Whether the file behind a successful read of a width x height picture in format holds the
// whole picture. Decoders that finish a picture cut short without an error are caught here,
// because a partly grey or partly empty picture is not what the user has.
bool IsComplete(QIODevice* device, const QByteArray& format, int width, int height);

// The reason a file in format that Qt's reader refused as damaged (failed) is refused, where the
// file shows a truer one than the reader's; failed itself otherwise.
DecodeResult ReasonForDamage(QIODevice* device, const QByteArray& format, const DecodeResult& failed);

} // namespace zarvex
