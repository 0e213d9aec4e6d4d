// Test support: a fresh folder per test under the system's temporary folder, removed at the
// end, so that test processes running in parallel never share one.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TempDir
{
public:
    TempDir()
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = "tarnovel_measures_model_" + std::string(info->test_suite_name()) + "_" + info->name();
        for (char& ch : leaf) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        path_ = std::filesystem::temp_directory_path() / (leaf + "_" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};
