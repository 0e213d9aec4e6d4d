// Every program in tools/ speaks the same command line: --version and --help on stdout with
// status 0, a bad option on stderr with status 2, "--opt=value" and "--" accepted, and output
// that could not be written (stdout on a full device) reported with a non-zero status.
#include "tests/support/cascade.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The words of a case's argument text.
std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

// What one run left behind. The status is -1 when the program did not start or ended on a signal,
// a value that no case expects.
struct Result
{
    int status = -1;
    std::string out;
    std::string err;
};

// A working directory shared by all cases: the default network, the face detector in data/,
// an empty photo folder, a small image (the icon) and one whose name begins with "-", and a list
// naming the icon.
class Fixture
{
public:
    // The fixture is built on the first call, which comes from a test body, and then shared by the
    // later tests of the process. It is destroyed at exit, which removes the working directory.
    static Fixture& get()
    {
        static Fixture fixture;
        return fixture;
    }

    // Runs `program` of the build with `arguments` in the working directory; stdout goes to
    // /dev/full when `full_stdout`.
    Result run(const std::string& program, const std::vector<std::string>& arguments, bool full_stdout) const
    {
        test_support::ProgramOptions options;
        options.directory = work;
        // A runtime folder of its own, or the toolkit warns about it on stderr.
        options.environment = {{"XDG_RUNTIME_DIR", (work / "runtime").string()}, {"QT_QPA_PLATFORM", "offscreen"}};
        // The output is then not collected, so `out` comes back empty and only the status and
        // stderr can be checked.
        if (full_stdout) {
            options.output_to = "/dev/full";
        }
        const test_support::ProgramRun run =
            test_support::run_program(TARNOVEL_BINARY_DIR "/" + program, arguments, options);
        return Result{run.exit_code, run.out, run.err};
    }

    // Relative paths in the cases' arguments are resolved from here, because run() starts each
    // program in this folder.
    fs::path work;
    // Set at the end of the constructor, and true only if every preparation step worked. Tests
    // assert it first, so a broken setup is reported as such and not as a wrong exit status.
    bool ready = false;

private:
    Fixture()
    {
        // The random number gives each process a folder of its own, so test processes running side
        // by side do not share files.
        work = fs::temp_directory_path() / ("tarnovel_cli_conventions_" + std::to_string(std::random_device()()));
        fs::create_directories(work / "data");
        fs::create_directories(work / "empty");
        fs::create_directories(work / "out");
        fs::create_directories(work / "runtime");
        // Qt expects the runtime folder to be accessible to its owner alone and warns otherwise;
        // such a warning would break the cases that require an empty stderr.
        fs::permissions(work / "runtime", fs::perms::owner_all);
        std::error_code error;
        fs::create_symlink(test_support::cascade_file(), work / test_support::cascade_in_work_dir, error);
        // The chain stops at the first failure, and its order matters: face.png must be made
        // before it can be copied to -dash.png. run() may be called from the constructor because
        // it uses only `work`, which is already set. The models folder written here is the one the
        // cases name in --param and --bin.
        ready = !error && run("tarnovel-measures-model", {"--output-dir", "models"}, false).status == 0 &&
                run("tarnovel-make-icon", {"--output", "face.png", "--size", "64"}, false).status == 0 &&
                fs::copy_file(work / "face.png", work / "-dash.png", error) &&
                test_support::write_file(work / "photos.txt", "face.png\n");
    }
    ~Fixture()
    {
        std::error_code ignored;
        // The cascade in data/ is a symbolic link, and remove_all removes the link without
        // following it, so the installed file stays.
        fs::remove_all(work, ignored);
    }
};

// What a case checks. The value selects the stream checks in the test, supplies the second half of
// the test's name and, for write_error, sends stdout to the full device.
enum class Aspect
{
    version,
    help,
    bad_option,
    help_all,
    short_version,
    option_equals_value,
    double_dash,
    write_error
};

// The result becomes part of a GoogleTest name, so it must consist of letters, digits and
// underscores. The switch has no default, which lets the compiler warn when a new aspect is not
// handled; "?" is reached only by a value outside the enumeration.
const char* aspect_name(Aspect aspect)
{
    switch (aspect) {
    case Aspect::version:
        return "version";
    case Aspect::help:
        return "help";
    case Aspect::bad_option:
        return "bad_option";
    case Aspect::help_all:
        return "help_all";
    case Aspect::short_version:
        return "short_version";
    case Aspect::option_equals_value:
        return "option_equals_value";
    case Aspect::double_dash:
        return "double_dash";
    case Aspect::write_error:
        return "write_error";
    }
    return "?";
}

// One row of the table: a program, its arguments and the expected result. The texts are bare
// pointers, so they must be literals or other storage that lasts for the whole run; the c_str() of
// a string local to cases() would dangle by the time the test reads it.
struct Case
{
    const char* program;
    Aspect aspect;
    const char* arguments; // after the program name, words separated by single spaces (none holds one)
    int status;
};

// GoogleTest finds this through the namespace of Case and uses it to describe the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.program << ' ' << aspect_name(c.aspect);
}

class Conventions : public testing::TestWithParam<Case>
{
};

// Runs once for each row of cases(): the program is started with the row's words, the status is
// compared for every aspect, and the switch then adds what that aspect promises about the two
// streams.
TEST_P(Conventions, ExitStatusAndStreams)
{
    const Case& c = GetParam();
    const Fixture& fixture = Fixture::get();
    ASSERT_TRUE(fixture.ready) << "could not prepare " << fixture.work;
    const Result result = fixture.run(c.program, words(c.arguments), c.aspect == Aspect::write_error);
    // Both streams go into the message, since a wrong status is usually explained by what the
    // program printed.
    EXPECT_EQ(result.status, c.status) << "stdout: " << result.out << "\nstderr: " << result.err;
    switch (c.aspect) {
    case Aspect::version:
        // The whole output must be one line, the program's name, a space and the version. The
        // version macro is joined to its neighbours as a literal, so it has to be defined as a
        // quoted string.
        EXPECT_EQ(result.out, std::string(c.program) + " " TARNOVEL_VERSION "\n");
        EXPECT_EQ(result.err, "");
        break;
    case Aspect::help:
        EXPECT_NE(result.out.find("--help"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("--version"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Exit status"), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
        break;
    case Aspect::bad_option:
        EXPECT_EQ(result.out, "");
        // The option is looked for without its dashes, so a message passes whether it quotes
        // "--no-such-option" or just the name.
        EXPECT_NE(result.err.find("no-such-option"), std::string::npos) << result.err;
        break;
    // These two are refused like any other unknown option, but the wording is left open: stdout
    // must stay empty and stderr must say something.
    case Aspect::help_all:
    case Aspect::short_version:
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err, "");
        break;
    // The status alone decides here, as the output differs from program to program. For "--
    // -dash.png" a status of 0 shows that the name after "--" was taken as a file and not as an
    // option.
    case Aspect::option_equals_value:
    case Aspect::double_dash:
        break;
    case Aspect::write_error:
        EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
        break;
    }
}

// Arguments for a batch run over the empty folder, shared by the write_error case and the CSV
// test. The two literals are joined into one text, so the space before the closing quote of the
// first is needed to keep "--bin" a word of its own.
const char* const batch_run = "--images empty --output out --count 0 --param models/model.ncnn.param "
                              "--bin models/model.ncnn.bin";
const char* const model = "--param models/model.ncnn.param --bin models/model.ncnn.bin";

// Builds the table: five rows for each of the 14 programs, 70 in all, and the 38 rows of `work`,
// which makes 108. It runs while tests are being registered, so it must not rely on the fixture. A
// program may have only one row per aspect, because the two together form the test's name and
// GoogleTest requires names to be unique.
std::vector<Case> cases()
{
    std::vector<Case> all;
    const std::string bench = std::string(model) + " --runs 1";
    for (const char* program :
         {"tarnovel-batch", "tarnovel-model", "tarnovel-detect", "tarnovel-measures-model", "tarnovel-make-icon",
          "nn-bench", "tarnovel-score-bench", "tarnovel-screenshot", "tarnovel-memory-bench", "tarnovel-window-memory",
          "tarnovel-moment-bench", "tarnovel-portrait-model", "tarnovel-portrait-crops", "tarnovel-portrait-terms"}) {
        all.push_back({program, Aspect::version, "--version", 0});
        all.push_back({program, Aspect::help, "--help", 0});
        all.push_back({program, Aspect::bad_option, "--no-such-option", 2});
        // One option style everywhere: no Qt-only --help-all, no -v for the version.
        all.push_back({program, Aspect::help_all, "--help-all", 2});
        all.push_back({program, Aspect::short_version, "-v", 2});
    }
    // Work of each program: with "--opt=value", with options ended by "--", and with stdout on a full device.
    const Case work[] = {
        {"tarnovel-batch", Aspect::option_equals_value,
         "--images=empty --output=out --count=0 --param=models/model.ncnn.param --bin=models/model.ncnn.bin", 0},
        {"tarnovel-batch", Aspect::double_dash,
         "--images empty --output out --count 0 --param models/model.ncnn.param --bin models/model.ncnn.bin --", 0},
        {"tarnovel-batch", Aspect::write_error, batch_run, 1},
        {"tarnovel-model", Aspect::option_equals_value,
         "info --param=models/model.ncnn.param --bin=models/model.ncnn.bin", 0},
        {"tarnovel-model", Aspect::double_dash, "info --param models/model.ncnn.param --bin models/model.ncnn.bin --",
         0},
        {"tarnovel-model", Aspect::write_error, "info --param models/model.ncnn.param --bin models/model.ncnn.bin", 1},
        {"tarnovel-detect", Aspect::option_equals_value,
         "--threads=2 --cascade=data/haarcascade_frontalface_alt.xml face.png", 0},
        {"tarnovel-detect", Aspect::double_dash, "--threads 2 -- -dash.png", 0},
        {"tarnovel-detect", Aspect::write_error, "face.png", 1},
        {"tarnovel-measures-model", Aspect::option_equals_value, "--output-dir=models2", 0},
        {"tarnovel-measures-model", Aspect::double_dash, "--output-dir models3 --", 0},
        {"tarnovel-measures-model", Aspect::write_error, "--output-dir models4", 1},
        {"tarnovel-make-icon", Aspect::option_equals_value, "--output=icon.png --size=32", 0},
        {"tarnovel-make-icon", Aspect::double_dash, "--output icon.ico --", 0},
        {"tarnovel-make-icon", Aspect::write_error, "--help", 1},
        {"nn-bench", Aspect::option_equals_value,
         "--param=models/model.ncnn.param --bin=models/model.ncnn.bin --runs=1", 0},
        {"nn-bench", Aspect::double_dash, "--param models/model.ncnn.param --bin models/model.ncnn.bin --runs 1 --", 0},
        {"nn-bench", Aspect::write_error, "--param models/model.ncnn.param --bin models/model.ncnn.bin --runs 1", 1},
        {"tarnovel-score-bench", Aspect::option_equals_value,
         "--program-only --repeat=1 --cascade=data/haarcascade_frontalface_alt.xml empty models/model.ncnn.param "
         "models/model.ncnn.bin",
         0},
        {"tarnovel-score-bench", Aspect::double_dash,
         "--program-only -- empty models/model.ncnn.param models/model.ncnn.bin", 0},
        {"tarnovel-score-bench", Aspect::write_error,
         "--program-only empty models/model.ncnn.param models/model.ncnn.bin", 1},
        {"tarnovel-screenshot", Aspect::option_equals_value, "--png=window.png", 0},
        {"tarnovel-screenshot", Aspect::double_dash, "--png window2.png --", 0},
        {"tarnovel-screenshot", Aspect::write_error, "--help", 1},
        // The benchmark's work decodes an 810 MB bomb: too heavy for a convention check.
        {"tarnovel-memory-bench", Aspect::write_error, "--help", 1},
        {"tarnovel-window-memory", Aspect::option_equals_value, "--images=empty --output=out --idle=0", 0},
        {"tarnovel-window-memory", Aspect::double_dash, "--images empty --output out --idle 0 --", 0},
        {"tarnovel-window-memory", Aspect::write_error, "--images empty --output out --idle 0", 1},
        {"tarnovel-moment-bench", Aspect::option_equals_value, "--count=100", 0},
        {"tarnovel-moment-bench", Aspect::double_dash, "--count 100 --", 0},
        {"tarnovel-moment-bench", Aspect::write_error, "--count 100", 1},
        // The converter's work needs the face networks' weights, which a clone does not hold.
        {"tarnovel-portrait-model", Aspect::write_error, "--help", 1},
        {"tarnovel-portrait-crops", Aspect::option_equals_value,
         "--cascade=data/haarcascade_frontalface_alt.xml --output-dir=crops face.png", 0},
        {"tarnovel-portrait-crops", Aspect::double_dash,
         "--cascade data/haarcascade_frontalface_alt.xml --output-dir crops2 -- -dash.png", 0},
        {"tarnovel-portrait-crops", Aspect::write_error,
         "--cascade data/haarcascade_frontalface_alt.xml --output-dir crops3 face.png", 1},
        {"tarnovel-portrait-terms", Aspect::option_equals_value,
         "--param=models/model.ncnn.param --bin=models/model.ncnn.bin "
         "--cascade=data/haarcascade_frontalface_alt.xml --list=photos.txt",
         0},
        {"tarnovel-portrait-terms", Aspect::double_dash,
         "--param models/model.ncnn.param --bin models/model.ncnn.bin --cascade data/haarcascade_frontalface_alt.xml "
         "--list photos.txt --",
         0},
        {"tarnovel-portrait-terms", Aspect::write_error,
         "--param models/model.ncnn.param --bin models/model.ncnn.bin --cascade data/haarcascade_frontalface_alt.xml "
         "--list photos.txt",
         1},
    };
    // Rows that write models or crops use folders of their own (models2, models3, crops2 and so
    // on), so no case overwrites the models that others read and the order of the cases does not
    // matter. Where a program's write_error row is "--help", the help text is the output that
    // cannot be written.
    all.insert(all.end(), std::begin(work), std::end(work));
    return all;
}

INSTANTIATE_TEST_SUITE_P(Programs, Conventions, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param_info) {
                             // GoogleTest does not accept '-' in a test name, so it is replaced:
                             // "nn-bench" with the version aspect becomes nn_bench_version.
                             std::string name =
                                 std::string(param_info.param.program) + "_" + aspect_name(param_info.param.aspect);
                             for (char& ch : name) {
                                 ch = ch == '-' ? '_' : ch;
                             }
                             return name;
                         });

// The ranking CSV on a full device: a message, status 1, and the device still a device (root
// could otherwise replace /dev/full with a file; root gets a node of its own to try it on).
TEST(CsvFile, AFullDeviceEndsWithAMessageAndStatusOne)
{
    const Fixture& fixture = Fixture::get();
    ASSERT_TRUE(fixture.ready) << "could not prepare " << fixture.work;
    std::string device = "/dev/full";
    // Root could replace an entry in /dev, so the trial then uses a second node for the same
    // device inside the working directory, where damage does no harm.
    if (::geteuid() == 0) {
        device = (fixture.work / "full").string();
        // mknod fails if the name exists, as it would when the tests are repeated within one
        // process.
        std::remove(device.c_str());
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    }
    std::vector<std::string> arguments = words(batch_run);
    // Only the CSV goes to the full device. Stdout is collected as usual, so the status of 1 comes
    // from the CSV and not from a failed write to stdout.
    arguments.insert(arguments.end(), {"--csv", device});
    const Result result = fixture.run("tarnovel-batch", arguments, false);
    EXPECT_EQ(result.status, 1) << result.err;
    // The message has to name the path that could not be written.
    EXPECT_NE(result.err.find(device), std::string::npos) << result.err;
    struct stat status = {};
    // A program that writes a temporary file and renames it over the target would leave a regular
    // file here, even though it reported an error; the type check catches that.
    ASSERT_EQ(::stat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device was replaced by a file";
}

} // namespace
