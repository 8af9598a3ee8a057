#pragma once

// Runs a program with arguments, as a shell would run it for a user, and collects its exit
// status and both output streams.

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdlib>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zarvex::testing {

// In a child process made by fork: replaces it with program and arguments, the names passed as
// the bytes the file system holds; ends the child with 127 when that fails.
[[noreturn]] inline void ExecInChild(const QString& program, const QStringList& arguments)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString& a : arguments)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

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
