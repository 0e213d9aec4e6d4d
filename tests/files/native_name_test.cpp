// File names as bytes: every name survives the trip through QString and back, valid UTF-8 is
// decoded as usual, and what is shown replaces only the undecodable bytes.
#include "files/native_name.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A name as the bytes on disk and the text to show for it, which differ where the bytes are not
// valid UTF-8.
struct NameCase
{
    const char* name;
    QByteArray bytes;
    const char* shown; // UTF-8
};

void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each undecodable byte gets its own replacement character (EF BF BD in UTF-8): two for the
// overlong slash, three for the encoded surrogate.
const NameCase name_cases[] = {
    {"ascii", "photo.jpg", "photo.jpg"},
    {"chinese_utf8", "\xE4\xBA\xBA\xE5\x83\x8F.jpg", "人像.jpg"},
    {"emoji_outside_the_basic_plane", "\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80.png"},
    {"latin1_byte", "caf\xE9.jpg", "caf\xEF\xBF\xBD.jpg"},
    {"lone_continuation_byte", "a\x80z.jpg", "a\xEF\xBF\xBDz.jpg"},
    {"truncated_sequence_at_the_end", "x.jpg\xE4\xBA", "x.jpg\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong_slash", "a\xC0\xAF.jpg", "a\xEF\xBF\xBD\xEF\xBF\xBD.jpg"},
    {"encoded_surrogate", "\xED\xB2\x80.jpg", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.jpg"},
    {"mixed_valid_and_invalid", "\xE4\xBA\xBA\xFF\xE5\x83\x8F", "人\xEF\xBF\xBD像"},
};

class NativeName : public testing::TestWithParam<NameCase>
{
};

TEST_P(NativeName, RoundTripsAndShowsReplacementCharacters)
{
    const NameCase& c = GetParam();
    const QString name = name_from_native(c.bytes);
    // The way back must be exact; a changed byte would name a different file.
    EXPECT_EQ(native_bytes(name), c.bytes);
    // Showing loses information, so the result is for reading and not for opening files.
    EXPECT_EQ(display_name(name).toStdString(), std::string(c.shown));
}

TEST_P(NativeName, JoinedIntoAPathKeepsItsBytes)
{
    const NameCase& c = GetParam();
    // A valid prefix outside ASCII, joined as QString, must leave the undecodable bytes of the
    // name as they were.
    const QString path = QString::fromUtf8("/照片/") + name_from_native(c.bytes);
    EXPECT_EQ(native_bytes(path), QByteArray("/\xE7\x85\xA7\xE7\x89\x87/") + c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, NativeName, testing::ValuesIn(name_cases),
                         [](const testing::TestParamInfo<NameCase>& param_info) {
                             // Copied into a std::string, the type GoogleTest expects for a test
                             // name.
                             return std::string(param_info.param.name);
                         });

} // namespace
