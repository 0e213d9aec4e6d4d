// Running a program with posix_spawn, its output streams collected through temporary files (so
// that neither stream can fill a pipe and stall the program while the test reads the other).
#include "process.h"

#include "files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace test_support {

namespace {

// A file in the temporary folder, removed with the object.
class ScratchFile
{
public:
    ScratchFile()
    {
        // mkstemp replaces the X's in this string, so it holds the real name only after the call.
        // The descriptor is closed at once because the file is reopened by name.
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnovel-run-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            path_ = pattern;
        }
    }
    ~ScratchFile()
    {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    // A copy would remove the file while the other object still names it.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const std::string& path() const { return path_; }

private:
    // Empty when the file could not be made; run_program() checks for this and the destructor then
    // removes nothing.
    std::string path_;
};

// The process's environment with `changes` applied.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool changed = false;
        for (const auto& change : changes) {
            // The "=" is part of the comparison, so only the whole name matches: a change to HOME
            // compares the five characters "HOME=" and leaves "HOMEDIR=/x" alone.
            changed = changed || text.compare(0, change.first.size() + 1, change.first + "=") == 0;
        }
        if (!changed) {
            entries.push_back(text);
        }
    }
    for (const auto& change : changes) {
        // An empty value adds nothing, and as the old entry was dropped above, the variable is
        // gone for the program.
        if (!change.second.empty()) {
            entries.push_back(change.first + "=" + change.second);
        }
    }
    return entries;
}

// The pointers borrow from `texts`, which must stay alive and unchanged while they are used. The
// null at the end is how posix_spawn finds the end of a list.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const ProgramOptions& options)
{
    ProgramRun run;
    ScratchFile input, out, err;
    if (input.path().empty() || out.path().empty() || err.path().empty() || !write_file(input.path(), options.input)) {
        run.err = "cannot make the temporary files for " + program;
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.path().c_str(), O_RDONLY, 0);
    const std::string output = options.output_to.empty() ? out.path() : options.output_to.string();
    // There is no O_CREAT, so the target must exist already: the scratch file does, and so must
    // `output_to`.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
    // File actions run in the order they were added. The streams are therefore opened first, and a
    // relative `output_to` is resolved from the test's own directory, not from `directory`.
    if (!options.directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
    }
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env_texts = environment_with(options.environment);
    // Taken only once both text lists are complete, since growing a list could move its strings
    // and leave the pointers dangling.
    std::vector<char*> argv = pointers(argv_texts);
    std::vector<char*> envp = pointers(env_texts);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (spawned != 0) {
        run.err = "cannot start " + program + ": " + std::strerror(spawned);
        return run;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal that interrupts the wait says nothing about the child, so the wait is repeated.
        if (errno != EINTR) {
            run.err = "cannot wait for " + program + ": " + std::strerror(errno);
            return run;
        }
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = options.output_to.empty() ? read_file(out.path()).value_or("") : std::string();
    run.err = read_file(err.path()).value_or("");
    return run;
}

} // namespace test_support
