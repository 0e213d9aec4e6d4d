// The start-up's environment clean-up, as a table of variables.
#include "app/environment.h"

#include <QByteArray>
#include <QString>
#include <cctype>
#include <gtest/gtest.h>

namespace {

// Checks one table of name and value pairs twice: once against the rule alone, and once by putting
// the pair into this process's environment and running the clean-up over it. The rows pin a
// variable as foreign when its name starts with QT_ and its value contains cv2, both in exactly
// that case. The tests change the real environment, so they save what was there and put it back
// before the next one runs.
struct VariableCase
{
    const char* name;
    const char* value;
    bool removed;
};

// Test names and failure messages show the case, not the struct's bytes (which hold pointers).
void PrintTo(const VariableCase& c, std::ostream* os)
{
    *os << c.name << (c.removed ? " removed" : " kept");
}

class EnvironmentTest : public ::testing::TestWithParam<VariableCase>
{
};

TEST_P(EnvironmentTest, RuleDecidesOnNameAndValue)
{
    const VariableCase& c = GetParam();
    EXPECT_EQ(is_foreign_qt_variable(QString::fromUtf8(c.name), QString::fromUtf8(c.value)), c.removed);
}

TEST_P(EnvironmentTest, CleanUpRemovesOnlyMatchingVariables)
{
    const VariableCase& c = GetParam();
    // qgetenv returns an empty array for an unset variable as well as for an empty one, so `had`
    // is needed to choose between restoring and unsetting at the end.
    const QByteArray saved = qgetenv(c.name);
    const bool had = qEnvironmentVariableIsSet(c.name);
    ASSERT_TRUE(qputenv(c.name, QByteArray(c.value)));

    clean_environment();

    EXPECT_EQ(qEnvironmentVariableIsSet(c.name), !c.removed);
    if (!c.removed) {
        EXPECT_EQ(qgetenv(c.name), QByteArray(c.value));
    }
    if (had) {
        qputenv(c.name, saved);
    } else {
        qunsetenv(c.name);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variables, EnvironmentTest,
    ::testing::Values(VariableCase{"QT_PLUGIN_PATH", "/opt/venv/lib/python3/site-packages/cv2/qt/plugins", true},
                      VariableCase{"QT_QPA_FONTDIR", "/somewhere/cv2/qt/fonts", true},
                      VariableCase{"QT_TARNOVEL_PROBE", "cv2", true}, VariableCase{"QT_SCALE_FACTOR", "2", false},
                      VariableCase{"QT_TARNOVEL_OTHER", "/usr/lib/qt5/plugins", false},
                      VariableCase{"QT_TARNOVEL_UPPER", "/opt/CV2/plugins", false},
                      VariableCase{"PATH_TARNOVEL_PROBE", "/opt/cv2/bin:/usr/bin", false},
                      VariableCase{"TARNOVEL_QT_PROBE", "cv2", false}, VariableCase{"qt_tarnovel_lower", "cv2", false}),
    [](const ::testing::TestParamInfo<VariableCase>& param_info) {
        std::string name = param_info.param.name;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

TEST(EnvironmentPath, PathContainingCv2Stays)
{
    const QByteArray saved = qgetenv("PATH");
    // The saved value stays behind the added folder. The name lacks the QT_ prefix, so cv2 in the
    // value alone must not get PATH removed or shortened.
    const QByteArray with_cv2 = QByteArray("/opt/cv2/bin:") + saved;
    ASSERT_TRUE(qputenv("PATH", with_cv2));
    clean_environment();
    EXPECT_EQ(qgetenv("PATH"), with_cv2);
    qputenv("PATH", saved);
}

} // namespace
