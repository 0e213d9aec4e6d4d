// The tarnovel-measures-model program as the build and the tests run it: its exit codes, its
// messages and the files it leaves.
#include "measures_model/measures_model.h"
#include "tests/measures_model/temp_dir.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct RunResult
{
    // Starts at -1, which matches none of the exit codes expected here (0, 1 and 2).
    int exit_code = -1;
    std::string output; // stdout, then stderr
};

// Runs the program with `arguments` in `dir`.
RunResult run_program(const fs::path& dir, const std::vector<std::string>& arguments)
{
    test_support::ProgramOptions options;
    // The program starts inside `dir`, so a relative folder such as "models" resolves there and
    // not in the test runner's own directory.
    options.directory = dir;
    const test_support::ProgramRun run =
        test_support::run_program(TARNOVEL_BINARY_DIR "/tarnovel-measures-model", arguments, options);
    // Both streams are joined, so a test can look for a message without knowing which stream
    // carried it.
    return RunResult{run.exit_code, run.out + run.err};
}

struct UsageCase
{
    // Becomes part of the gtest name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    // Searched for as a substring, so the surrounding wording may change without breaking the
    // case.
    const char* output_part;
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsageTest : public testing::TestWithParam<UsageCase>
{
};

} // namespace

TEST_P(UsageTest, ExitCodeAndMessage)
{
    TempDir temp;
    const RunResult result = run_program(temp.path(), GetParam().arguments);
    EXPECT_EQ(result.exit_code, GetParam().exit_code) << result.output;
    EXPECT_NE(result.output.find(GetParam().output_part), std::string::npos) << result.output;
    // Neither a rejected command line nor --help may leave a param file in the working folder.
    EXPECT_FALSE(fs::exists(temp.path() / model_writer::param_file_name));
}

// Bad arguments exit with 2 and a request for help with 0; the folder test at the end covers 1.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    testing::Values(UsageCase{"no_arguments", {}, 2, "--output-dir is required"},
                    UsageCase{"missing_folder_value", {"--output-dir"}, 2, "option --output-dir needs a value"},
                    UsageCase{"unknown_option", {"--force"}, 2, "unknown option --force"},
                    UsageCase{"help", {"--help"}, 0, "usage: tarnovel-measures-model --output-dir DIR"}),
    [](const testing::TestParamInfo<UsageCase>& param_info) { return std::string(param_info.param.name); });

TEST(MeasuresModelProgram, WritesBothFilesIntoARelativeFolder)
{
    TempDir temp;
    const RunResult result = run_program(temp.path(), {"--output-dir", "models"});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The expected bytes are built in this process, so the test checks that the program writes
    // them unchanged, while their content is checked in the model file tests.
    model_writer::ModelFiles expected;
    ASSERT_TRUE(measures_model::make_measures_model(expected));
    EXPECT_EQ(test_support::read_file(temp.path() / "models" / model_writer::param_file_name), expected.param);
    EXPECT_EQ(test_support::read_file(temp.path() / "models" / model_writer::weights_file_name), expected.weights);
}

TEST(MeasuresModelProgram, UnwritableFolderFailsWithExitCodeOneAndTheReason)
{
    TempDir temp;
    // A plain file already holding the name stops the folder from being created. The unnamed
    // stream closes at the end of the statement, before the program starts.
    std::ofstream(temp.path() / "models") << "a file where the folder should be";
    const RunResult result = run_program(temp.path(), {"--output-dir", "models"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("cannot create folder models"), std::string::npos) << result.output;
}
