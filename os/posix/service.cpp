/*
 * Supplies the one process-wide systemd manager and the default hooks by which it runs systemctl
 * and checks for root. Control passes from runSystemctl to runProgram, which blocks until the
 * child ends and reports failure only as false.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/posix/serviceSystemd.h"

namespace os {

ServiceManager& systemServiceManager() {
    static SystemdManager manager;
    return manager;
}

// No shell and no inherited environment: nothing outside the program can change what the command does.
bool runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into words, which must stay unchanged until posix_spawn returns.
    std::vector<char*> argumentVector;
    for (auto& word : words) argumentVector.push_back(word.data());
    argumentVector.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char language[] = "LANG=C";
    char* environment[] = {path, language, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argumentVector.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // A signal may interrupt the wait; trying again on EINTR still collects the child's status.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runSystemctl(const std::vector<std::string>& arguments) {
    // The first executable path decides: if its run fails, the second is not tried.
    for (const char* program : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (access(program, X_OK) == 0) return runProgram(program, arguments);
    }
    return false;
}

bool runsAsRoot() { return geteuid() == 0; }

}  // namespace os
