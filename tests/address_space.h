#pragma once

// For tests that run a child process with little address space to spare, so that an allocation
// the code makes is seen to fail or not to be asked for at all.

#include <QFile>

#include <sys/resource.h>
#include <unistd.h>

namespace zarvex::testing {

// Limits the process's address space to what it has mapped now, from the kernel's account of it,
// and room more; false where the account cannot be read or the limit set.
inline bool LimitAddressSpace(rlim_t room)
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return false;
    const long long pages = statm.readAll().split(' ').value(0).toLongLong();
    if (pages <= 0)
        return false;
    const rlim_t most = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
    const rlimit limit{most, most};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace zarvex::testing
