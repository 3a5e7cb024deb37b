// Runs a check in a forked child: as the unprivileged user "nobody" (so that
// permissions bind even when the suite runs as root) or under a lower
// descriptor limit. The check answers 0 for success or a number that says
// which step failed; the parent gets that number back.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace childprocess {

struct Options {
    bool asNobody = false;
    rlim_t openFiles = 0;  // 0: unchanged
};

// The check's answer, or 100 + the signal that ended it, or 99 when the child
// could not be set up.
inline int RunInChild(const std::function<int()>& inCheck, Options inOptions = Options()) {
    const pid_t child = ::fork();
    if (child < 0) return 99;
    if (child == 0) {
        if (inOptions.openFiles != 0) {
            struct rlimit limit;
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = inOptions.openFiles;
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(99);
        }
        if (inOptions.asNobody && ::geteuid() == 0) {
            const struct passwd* nobody = ::getpwnam("nobody");
            const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
            const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
                ::_exit(99);
        }
        ::_exit(inCheck());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

} // namespace childprocess
