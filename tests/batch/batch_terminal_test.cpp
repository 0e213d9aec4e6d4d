// tarnovel-batch as a terminal user meets it: the progress line on a terminal, Ctrl-C and TERM
// in the middle of a run, and a memory budget setting it cannot use.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string tool = TARNOVEL_BINARY_DIR "/tarnovel-batch";

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A working folder with the default network, the cascade and two photo folders: one of three
// photos, and one of many, so that a run is still scoring when it is interrupted.
class Work
{
public:
    static Work& get()
    {
        static Work work;
        return work;
    }

    fs::path root;
    bool ready = false;

private:
    Work()
    {
        root = fs::temp_directory_path() / ("tarnovel_batch_terminal_" + std::to_string(std::random_device()()));
        fs::create_directories(root / "data");
        fs::create_directories(root / "few");
        fs::create_directories(root / "many");
        std::error_code error;
        fs::create_symlink(TARNOVEL_CASCADE_FILE, root / "data/haarcascade_frontalface_alt.xml", error);
        const std::string model = "'" TARNOVEL_BINARY_DIR "/tarnovel-measures-model' --output-dir '" +
                                  (root / "models").string() + "' >/dev/null";
        ready = !error && std::system(model.c_str()) == 0;
        const fs::path photos = TARNOVEL_SOURCE_DIR "/tests/data/photos";
        const char* names[] = {"anne_helene.jpg", "grace_hopper.jpg", "jesper.jpg"};
        for (const char* name : names) {
            ready = ready && fs::copy_file(photos / name, root / "few" / name, error);
        }
        fs::create_directories(root / "profiled");
        ready = ready && fs::copy_file(photos / "chelsea.png", root / "profiled/chelsea.png", error);
        for (int copy = 0; copy < 60 && ready; ++copy) {
            for (const char* name : names) {
                ready = fs::copy_file(photos / name, root / "many" / (std::to_string(copy) + "_" + name), error);
            }
        }
    }
    ~Work()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

struct Ended
{
    int status = -1; // the exit status, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// Starts the tool in the working folder with `arguments` (and `environment` added), stdout
// and stderr on pipes.
pid_t start(const std::vector<std::string>& arguments, int& out_fd, int& err_fd,
            const std::vector<std::string>& environment = {})
{
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        if (::chdir(Work::get().root.c_str()) != 0) {
            ::_exit(120);
        }
        for (const std::string& setting : environment) {
            ::putenv(const_cast<char*>(setting.c_str()));
        }
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(tool.c_str(), argv.data());
        ::_exit(121);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd = out_pipe[0];
    err_fd = err_pipe[0];
    return child;
}

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

int wait_for(pid_t child)
{
    int raw = 0;
    ::waitpid(child, &raw, 0);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

Ended run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
{
    int out_fd = -1;
    int err_fd = -1;
    const pid_t child = start(arguments, out_fd, err_fd, environment);
    Ended ended;
    ended.out = read_all(out_fd);
    ended.err = read_all(err_fd);
    ended.status = wait_for(child);
    return ended;
}

std::vector<std::string> files_under(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct SignalCase
{
    int signal_number;
    int status;
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << "signal " << c.signal_number << ", status " << c.status;
}

class Interrupted : public testing::TestWithParam<SignalCase>
{
};

// After the first photo's line: one line saying how many were scored and that nothing was
// copied or written, the shell's status for the signal, and no file left anywhere.
TEST_P(Interrupted, SaysHowFarItCameAndLeavesNothing)
{
    const Work& work = Work::get();
    ASSERT_TRUE(work.ready) << "could not prepare " << work.root;
    const fs::path output = work.root / ("out_" + std::to_string(GetParam().signal_number));
    fs::create_directories(output);
    const std::vector<std::string> before = files_under(work.root / "many");
    int out_fd = -1;
    int err_fd = -1;
    const pid_t child = start({"--images", "many", "--output", output.string(), "--count", "3", "--threads", "1",
                               "--csv", (work.root / "ranking.csv").string(), "--xmp"},
                              out_fd, err_fd);
    ASSERT_GT(child, 0);
    // The first line, then the signal.
    std::string out;
    char ch = 0;
    while (out.find('\n') == std::string::npos && ::read(out_fd, &ch, 1) == 1) {
        out += ch;
    }
    ASSERT_NE(out.find("分"), std::string::npos) << out;
    ::kill(child, GetParam().signal_number);
    out += read_all(out_fd);
    const std::string err = read_all(err_fd);
    EXPECT_EQ(wait_for(child), GetParam().status) << err;
    EXPECT_NE(err.find("已中断：已评分"), std::string::npos) << err;
    EXPECT_NE(err.find("未复制或写入任何文件"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_TRUE(fs::is_empty(output));
    EXPECT_FALSE(fs::exists(work.root / "ranking.csv"));
    EXPECT_EQ(files_under(work.root / "many"), before) << "a sidecar or a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SignalCase{SIGINT, 130}, SignalCase{SIGTERM, 143}),
                         [](const testing::TestParamInfo<SignalCase>& param_info) {
                             return param_info.param.signal_number == SIGINT ? std::string("SIGINT")
                                                                             : std::string("SIGTERM");
                         });

// On a terminal the progress line tells photos done of all, the pace and the time left.
TEST(ProgressOnATerminal, ShowsDoneOfAllPaceAndTimeLeft)
{
    const Work& work = Work::get();
    ASSERT_TRUE(work.ready) << "could not prepare " << work.root;
    const fs::path output = work.root / "out_progress";
    fs::create_directories(output);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        // stdout to a file: the result lines; stderr stays on the terminal.
        const int lines = ::open((work.root / "progress_lines.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(lines, STDOUT_FILENO);
        if (::chdir(work.root.c_str()) != 0) {
            ::_exit(120);
        }
        ::execl(tool.c_str(), tool.c_str(), "--images", "few", "--output", output.c_str(), "--count", "1",
                static_cast<char*>(nullptr));
        ::_exit(121);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            break; // EIO once the child has closed the terminal
        }
        shown.append(buffer, static_cast<size_t>(got));
    }
    ::close(terminal);
    EXPECT_EQ(wait_for(child), 0) << shown;
    EXPECT_NE(shown.find("0/3"), std::string::npos) << shown;
    EXPECT_NE(shown.find("3/3"), std::string::npos) << shown;
    EXPECT_NE(shown.find("张/秒"), std::string::npos) << shown;
    EXPECT_NE(shown.find("剩余0:00"), std::string::npos) << shown;
    // The result lines went to stdout alone.
    const std::string lines = read_file(work.root / "progress_lines.txt");
    EXPECT_EQ(lines.find("张/秒"), std::string::npos) << lines;
    EXPECT_NE(lines.find("已完成!"), std::string::npos) << lines;
}

// libpng's remark about chelsea.png's colour profile ("iCCP: known incorrect sRGB profile")
// is the developer's, in the debug log; the terminal gets the tool's own lines alone.
TEST(LibraryRemarks, StayOffTheTerminalAndGoToTheDebugLog)
{
    const Work& work = Work::get();
    ASSERT_TRUE(work.ready) << "could not prepare " << work.root;
    fs::create_directories(work.root / "out_remarks");
    const std::vector<std::string> arguments = {
        "--images", "profiled", "--output", (work.root / "out_remarks").string(), "--count", "0"};
    const Ended quiet = run(arguments);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_NE(quiet.out.find("chelsea.png"), std::string::npos) << quiet.out;
    const Ended logged = run(arguments, {"TARNOVEL_DEBUG=1"});
    EXPECT_EQ(logged.status, 0) << logged.err;
    EXPECT_NE(logged.err.find("chelsea.png: iCCP: known incorrect sRGB profile"), std::string::npos) << logged.err;
    EXPECT_EQ(logged.err.find("libpng warning"), std::string::npos) << logged.err;
}

struct BudgetCase
{
    const char* value;
    bool refused;
};

void PrintTo(const BudgetCase& c, std::ostream* out)
{
    *out << "TARNOVEL_MEMORY_BUDGET_MB=\"" << c.value << "\"" << (c.refused ? " refused" : " taken");
}

class BudgetSetting : public testing::TestWithParam<BudgetCase>
{
};

// A budget the tool cannot use is refused with one line before any work; a good or an empty
// one is taken.
TEST_P(BudgetSetting, RefusedWithALineOrTaken)
{
    const Work& work = Work::get();
    ASSERT_TRUE(work.ready) << "could not prepare " << work.root;
    fs::create_directories(work.root / "out_budget");
    const Ended ended = run({"--images", "few", "--output", (work.root / "out_budget").string(), "--count", "0"},
                            {std::string("TARNOVEL_MEMORY_BUDGET_MB=") + GetParam().value});
    if (GetParam().refused) {
        EXPECT_EQ(ended.status, 2) << ended.err;
        EXPECT_EQ(ended.out, "");
        EXPECT_NE(ended.err.find("TARNOVEL_MEMORY_BUDGET_MB"), std::string::npos) << ended.err;
        EXPECT_NE(ended.err.find(GetParam().value), std::string::npos) << ended.err;
        EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
    } else {
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.out.find("已完成!"), std::string::npos) << ended.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, BudgetSetting,
                         testing::Values(BudgetCase{"abc", true}, BudgetCase{"0", true}, BudgetCase{"-512", true},
                                         BudgetCase{"512MB", true}, BudgetCase{"1.5", true},
                                         BudgetCase{"99999999999999999999", true}, BudgetCase{"512", false},
                                         BudgetCase{" 512 ", false}, BudgetCase{"", false}),
                         [](const testing::TestParamInfo<BudgetCase>& param_info) {
                             return "case_" + std::to_string(param_info.index);
                         });

} // namespace
