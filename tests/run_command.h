#pragma once

// Runs a program with arguments, as a shell would run it for a user, and collects its exit
// status and both output streams.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/wait.h>

namespace zarvex::testing {

struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

inline QString ShellQuote(const QString& s)
{
    QString q = s;
    q.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

inline CommandResult RunCommand(const QString& program, const QStringList& arguments, const QString& workDir = {})
{
    QTemporaryDir capture;
    QString line;
    if (!workDir.isEmpty())
        line += QStringLiteral("cd %1 && ").arg(ShellQuote(workDir));
    line += ShellQuote(program);
    for (const QString& a : arguments)
        line += QLatin1Char(' ') + ShellQuote(a);
    line += QStringLiteral(" >%1 2>%2 </dev/null")
                .arg(ShellQuote(capture.filePath(QStringLiteral("out"))), ShellQuote(capture.filePath(QStringLiteral("err"))));
    const int status = std::system(QFile::encodeName(line).constData());
    CommandResult r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [&](const char* name) {
        QFile f(capture.filePath(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    };
    r.out = slurp("out");
    r.err = slurp("err");
    return r;
}

} // namespace zarvex::testing
