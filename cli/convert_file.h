#pragma once

#include "options.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QSet>

#include <utility>

namespace zarvex::cli {

// How one input ended, made by the maker that says which way.
struct FileOutcome {
    bool ok = true;
    bool skipped = false; // -n: the output exists and was left alone (not a failure)
    QByteArray message;   // for a failure or a skip: one line, without the input's name

    static FileOutcome Written() { return {}; }
    static FileOutcome Skipped(QByteArray why) { return {true, true, std::move(why)}; }
    static FileOutcome Failed(QByteArray why) { return {false, false, std::move(why)}; }
};

// Decodes input ("-": standard input), converts it as the options say and encodes the result to
// output ("-": standard output).
FileOutcome ConvertFile(const Options& options, const QByteArray& input, const QByteArray& output);

// What names one file whatever the spelling of its path: the file's device and inode when it
// exists; else its folder's device and inode and its name, so that the outputs d/p.bmp and
// dl/p.bmp are one file when dl is a link to d (or a bind mount of it); else, when the folder
// cannot be reached either, the cleaned absolute path. "-" is standard input's file.
QByteArray FileKey(const QByteArray& path);

// True when both paths name the same existing file (through links and other spellings too).
bool IsSameFile(const QByteArray& a, const QByteArray& b);

// The files a run reads, so that no output is written over one of them.
class InputFiles {
public:
    explicit InputFiles(const QByteArrayList& inputs);
    bool Contains(const QByteArray& key) const { return keys_.contains(key); }

private:
    QSet<QByteArray> keys_;
};

} // namespace zarvex::cli
