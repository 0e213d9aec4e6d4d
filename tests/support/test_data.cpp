// Finding test data on its two levels; see test_data.h.
#include "test_data.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace test_data {

namespace {

// Resolves each relative name against the committed folder first and the full set's folder second,
// so a name present on both levels is served from the committed copy. names() does not stop at the
// first hit: it merges both folders and the list of known names into one set, so file_cases() can
// yield a name that find() then reports as missing. The environment is read afresh on every call
// and nothing is cached. An empty TARNOVEL_TEST_DATA counts as unset.
bool from_environment()
{
    const char* value = std::getenv("TARNOVEL_TEST_DATA");
    return value && *value;
}

// The error_code overload turns a missing path or a failed lookup into false instead of an
// exception.
bool is_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool has_extension(const std::string& name, const std::vector<std::string>& extensions)
{
    // A plain suffix comparison that respects case: "a.JPG" does not match ".jpg". An empty list
    // of extensions matches nothing.
    return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& ext) {
        return name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
    });
}

void add_folder(std::set<std::string>& names, const fs::path& folder, const std::vector<std::string>& extensions)
{
    std::error_code error;
    // A folder that does not exist sets the error, so the loop body never runs. An error halfway
    // ends the listing and keeps the names gathered so far.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (has_extension(name, extensions) && is_file(it->path())) {
            names.insert(name);
        }
    }
}

} // namespace

std::string committed_dir()
{
    return std::string(TARNOVEL_SOURCE_DIR) + "/tests/data";
}

std::string full_set_dir()
{
    return from_environment() ? std::string(std::getenv("TARNOVEL_TEST_DATA")) : std::string(TARNOVEL_SHARED_DIR);
}

bool required()
{
    const char* value = std::getenv("TARNOVEL_TEST_DATA_REQUIRED");
    // Only the exact value "1" counts; "true" or "yes" leaves a missing file as a skip.
    return value && std::string(value) == "1";
}

Found find(const std::string& relative)
{
    Found found;
    found.relative = relative;
    const fs::path committed = fs::path(committed_dir()) / relative;
    const fs::path full = fs::path(full_set_dir()) / relative;
    if (is_file(committed)) {
        found.path = committed.string();
    } else if (is_file(full)) {
        found.path = full.string();
    } else {
        found.missing = "missing test data " + relative + ": not in " + committed_dir() + " nor in " + full_set_dir() +
                        (from_environment() ? " (TARNOVEL_TEST_DATA)" : " (../shared)") +
                        "; for the full run set TARNOVEL_TEST_DATA to the full set's folder or put it at ../shared";
    }
    return found;
}

std::vector<std::string> names(const std::string& folder, const std::vector<std::string>& extensions)
{
    std::set<std::string> all;
    add_folder(all, fs::path(committed_dir()) / folder, extensions);
    add_folder(all, fs::path(full_set_dir()) / folder, extensions);
    std::ifstream known(fs::path(committed_dir()) / folder / "full-set.txt");
    for (std::string line; std::getline(known, line);) {
        // The whole line is the name, so a trailing space or carriage return makes it fail the
        // extension test. Without full-set.txt the first getline fails and nothing is added.
        if (!line.empty() && line[0] != '#' && has_extension(line, extensions)) {
            all.insert(line);
        }
    }
    // The set gives byte order, so "B.jpg" comes before "a.jpg".
    return std::vector<std::string>(all.begin(), all.end());
}

std::vector<FileCase> file_cases(const std::string& folder, const std::vector<std::string>& extensions)
{
    std::vector<FileCase> cases;
    for (const std::string& name : names(folder, extensions)) {
        cases.push_back(FileCase{name});
    }
    return cases;
}

std::string qtest_name(const char* app, const char* function, const char* tag)
{
    // The folder part of the executable is dropped: "/build/form_test", "opens" and "row 1" give
    // "form_test::opens(row 1)".
    std::string name = fs::path(app ? app : "").filename().string() + "::" + (function ? function : "");
    if (tag && *tag) {
        name += std::string("(") + tag + ")";
    }
    return name;
}

void note_missing(const std::string& test, const Found& found)
{
    const char* log = std::getenv("TARNOVEL_MISSING_DATA_LOG");
    if (!log || !*log) {
        return;
    }
    // One short append per line: several test processes write to the same file at once.
    if (std::FILE* file = std::fopen(log, "a")) {
        const std::string line = test + "\t" + found.relative + "\t" + found.missing + "\n";
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

} // namespace test_data
