// The cascade for tests.
#include "cascade.h"

#include "files.h"

#include <system_error>

namespace test_support {

std::string cascade_file()
{
    return TARNOVEL_TEST_CASCADE;
}

bool install_cascade(const std::filesystem::path& dir, std::string& error)
{
    namespace fs = std::filesystem;
    const fs::path target = dir / cascade_in_work_dir;
    std::error_code code;
    fs::create_directories(target.parent_path(), code);
    // exists() clears the code when the target is merely absent, so the check below sees the
    // outcome of the last call made and not a leftover.
    if (!code && !fs::exists(target, code)) {
        fs::copy_file(cascade_file(), target, code);
    }
    if (code) {
        error = "cannot copy " + cascade_file() + " to " + target.string() + ": " + code.message();
        return false;
    }
    return true;
}

std::string fallback_cascade_text()
{
    std::string text = read_file(cascade_file()).value_or("");
    const std::string end = "</features>";
    // The last closing tag is the one searched for, so the new feature goes in behind the existing
    // ones and their indices stay the same.
    const size_t at = text.rfind(end);
    if (at == std::string::npos) {
        return {};
    }
    text.insert(at, "<_><rects><_>0 0 2 2 -1.</_><_>0 0 1 1 4.</_></rects><tilted>1</tilted></_>");
    return text;
}

} // namespace test_support
