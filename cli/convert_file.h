#pragma once

#include "options.h"

#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

namespace zarvex::cli {

struct FileOutcome {
    bool ok = true;
    QString message; // for a failure: one line, without the input's name
};

// Decodes input, converts it as the options say and encodes the result to output.
FileOutcome ConvertFile(const Options& options, const QString& input, const QString& output);

// True when both paths name the same existing file (through links and other spellings too).
bool IsSameFile(const QString& a, const QString& b);

// The files a run reads, so that no output is written over one of them, whichever spelling or
// link names it.
class InputFiles {
public:
    explicit InputFiles(const QStringList& inputs);
    bool Contains(const QString& path) const;

private:
    QSet<QString> paths_;                           // cleaned absolute paths
    QSet<QPair<quint64, quint64>> identities_;      // device and inode of those that exist
};

} // namespace zarvex::cli
