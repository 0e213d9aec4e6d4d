// The selection step: the stable ranking and its first N, and with distinct moments one frame
// per burst (the best, or the best with open eyes), moments apart in time kept apart.
#include "selection/moments.h"
#include "selection/photo_selection.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A made-up look: a random pattern per scene, and frames of a scene as that pattern with a
// little noise, as burst frames differ.
QByteArray look_of(int scene, int frame = 0)
{
    // The pattern's seed depends on the scene alone, so frames of a scene share it; the noise's
    // seed also takes the frame, so they differ slightly. Fixed seeds give the same looks on each
    // run, and the unsigned arithmetic wraps without undefined behaviour.
    std::mt19937 pattern_random(unsigned(scene) * 7919u + 1u);
    std::mt19937 noise_random(unsigned(scene) * 104729u + unsigned(frame) * 31u + 3u);
    // Pattern values spread by 32 and the noise by 4, which keeps frames of one scene close
    // together and different scenes far apart.
    std::normal_distribution<double> pattern(0.0, 32.0);
    std::normal_distribution<double> noise(0.0, frame == 0 ? 0.0 : 4.0);
    QByteArray look(256, '\0');
    for (char& value : look) {
        // Clamped before the cast, because a value past four deviations, say 140, does not fit a
        // signed char and converting it would be undefined.
        value = static_cast<char>(std::clamp(pattern(pattern_random) + noise(noise_random), -127.0, 127.0));
    }
    return look;
}

struct Photo
{
    // The defaults describe a photo with no capture time (-1) and no term values, so the grouping
    // has only its look to go by.
    Photo(const char* photo_name, double photo_score, int photo_scene, qint64 time = -1, QVector<double> values = {})
        : name(photo_name), score(photo_score), scene(photo_scene), capture_time(time), terms(std::move(values))
    {
    }

    // Not owned: the text must live until table_of has made a QString of it.
    const char* name;
    double score;
    int scene; // photos of one scene are frames of one burst
    qint64 capture_time;
    QVector<double> terms; // term_eyes, term_sharpness when the table names them
};

// Records the photos in the order given, which is the order that ties fall back on. The values in
// a photo's terms must follow the order of term_names.
ScoreTable table_of(const std::vector<Photo>& photos, const QStringList& term_names = {})
{
    ScoreTable table;
    int frame = 0;
    for (const Photo& photo : photos) {
        ScoreEntry entry(QString::fromUtf8(photo.name), photo.score);
        // The frame number counts over the whole table, from 1, so two photos of one scene get
        // different noise and never quite the same look.
        entry.look = look_of(photo.scene, ++frame);
        entry.capture_time = photo.capture_time;
        entry.terms = photo.terms;
        table.record(entry, term_names);
    }
    return table;
}

QStringList names(const RankedList& ranked)
{
    QStringList out;
    for (const ScoreEntry& entry : ranked) {
        out << entry.name;
    }
    return out;
}

SelectionRequest request(int count, bool distinct)
{
    SelectionRequest wanted;
    wanted.count = count;
    wanted.distinct = distinct;
    return wanted;
}

// b.jpg and c.jpg tie at 3.0 and keep their listed order. All photos of scene 1 may be picked,
// since nothing is grouped unless distinct is set.
TEST(PhotoSelection, WithoutMomentsThePicksAreTheFirstOfTheStableRanking)
{
    const ScoreTable table = table_of({{"a.jpg", 1.0, 1}, {"b.jpg", 3.0, 1}, {"c.jpg", 3.0, 1}, {"d.jpg", 2.0, 2}});
    const Selection two = select_photos(table, request(2, false));
    EXPECT_EQ(names(two.ranked), (QStringList{"b.jpg", "c.jpg", "d.jpg", "a.jpg"}));
    EXPECT_EQ(two.picks, 2);
    EXPECT_TRUE(two.moment.isEmpty());
    // The count is held to the table's range: 10 of four photos gives 4, and -1 gives 0.
    EXPECT_EQ(select_photos(table, request(10, false)).picks, 4);
    EXPECT_EQ(select_photos(table, request(-1, false)).picks, 0);
}

TEST(PhotoSelection, EachMomentPutsItsBestFrameFirstAndThePicksAreDifferentMoments)
{
    // Two bursts (scenes 1 and 2) and a single photo; the best two frames are of burst 2.
    const ScoreTable table = table_of(
        {{"a1.jpg", 50.0, 1}, {"b1.jpg", 70.0, 2}, {"a2.jpg", 60.0, 1}, {"c.jpg", 40.0, 3}, {"b2.jpg", 65.0, 2}});
    const Selection selection = select_photos(table, request(2, true));
    // The winners come first by score, b1 (70), a2 (60) and c (40), then the frames that lost
    // their burst, b2 (65) and a1 (50). So b2 stands behind c although it scores higher.
    EXPECT_EQ(names(selection.ranked), (QStringList{"b1.jpg", "a2.jpg", "c.jpg", "b2.jpg", "a1.jpg"}));
    // Runs parallel to ranked, numbering the moments from 1 in the order of their winners: b2
    // repeats burst 2's number 1, and a1 repeats burst 1's number 2.
    EXPECT_EQ(selection.moment, (QVector<int>{1, 2, 3, 1, 2}));
    EXPECT_EQ(selection.moments, 3);
    EXPECT_EQ(selection.picks, 2);
    // Fewer moments than asked for: one pick per moment.
    EXPECT_EQ(select_photos(table, request(5, true)).picks, 3);
}

// One burst and the frame that should win it. All its frames must be of one scene, or the test
// stops at its check for a single moment.
struct EyesCase
{
    const char* what;
    std::vector<Photo> frames;
    const char* winner;
};

class MomentWinner : public testing::TestWithParam<EyesCase>
{
};

TEST_P(MomentWinner, IsTheFrameAPhotographerKeeps)
{
    const EyesCase& given = GetParam();
    const Selection selection =
        select_photos(table_of(given.frames, {"term_eyes", "term_sharpness"}), request(1, true));
    // Asserted first, because with the frames split over several moments the first entry would not
    // show how a winner is chosen within a burst.
    ASSERT_EQ(selection.moments, 1);
    EXPECT_EQ(selection.ranked.first().name, QString::fromUtf8(given.winner));
}

// term_eyes runs from 0 (closed) to 1 (wide open); term_sharpness is any number, higher sharper.
INSTANTIATE_TEST_SUITE_P(
    Frames, MomentWinner,
    testing::Values(EyesCase{"closed_eyes_give_way_to_open_ones_a_few_points_lower",
                             {{"closed.jpg", 60.0, 1, -1, {0.2, 1.0}}, {"open.jpg", 57.0, 1, -1, {0.8, 1.0}}},
                             "open.jpg"},
                    EyesCase{"not_to_open_eyes_far_lower",
                             {{"closed.jpg", 60.0, 1, -1, {0.2, 1.0}}, {"open.jpg", 50.0, 1, -1, {0.8, 1.0}}},
                             "closed.jpg"},
                    EyesCase{"slightly_less_open_is_not_closed",
                             {{"best.jpg", 60.0, 1, -1, {0.75, 1.0}}, {"wider.jpg", 58.0, 1, -1, {0.8, 1.0}}},
                             "best.jpg"},
                    EyesCase{"the_best_of_the_open_frames",
                             {{"closed.jpg", 60.0, 1, -1, {0.2, 1.0}},
                              {"open.jpg", 57.0, 1, -1, {0.8, 1.0}},
                              {"open_better.jpg", 58.0, 1, -1, {0.78, 1.0}}},
                             "open_better.jpg"},
                    EyesCase{"equal_scores_go_to_the_sharper_frame",
                             {{"soft.jpg", 60.0, 1, -1, {0.8, 0.5}}, {"sharp.jpg", 60.0, 1, -1, {0.8, 2.0}}},
                             "sharp.jpg"},
                    EyesCase{"then_to_the_frame_listed_first",
                             {{"first.jpg", 60.0, 1, -1, {0.8, 1.0}}, {"second.jpg", 60.0, 1, -1, {0.8, 1.0}}},
                             "first.jpg"}),
    [](const testing::TestParamInfo<EyesCase>& param_info) { return std::string(param_info.param.what); });

// The better photo is listed second, so list order cannot explain the result.
TEST(PhotoSelection, WithoutAnEyesTermTheHighestScoreWins)
{
    const Selection selection =
        select_photos(table_of({{"low.jpg", 57.0, 1}, {"high.jpg", 60.0, 1}}), request(1, true));
    EXPECT_EQ(selection.ranked.first().name, QStringLiteral("high.jpg"));
}

TEST(Moments, FramesTakenFarApartAreDifferentMomentsWhateverTheyLookLike)
{
    // Seconds apart and the moments expected. Both frames are of one scene, so only the time can
    // split them: 5 seconds still counts as one burst, 60 does not.
    const std::vector<std::pair<qint64, int>> cases = {{3, 1}, {5, 1}, {60, 2}};
    for (const auto& [seconds, expected] : cases) {
        const Selection selection =
            select_photos(table_of({{"a.jpg", 2.0, 1, 1000}, {"b.jpg", 1.0, 1, 1000 + seconds}}), request(2, true));
        EXPECT_EQ(selection.moments, expected) << seconds << " s apart";
    }
    // Where one frame does not say when it was taken, the look alone decides.
    EXPECT_EQ(select_photos(table_of({{"a.jpg", 2.0, 1, 1000}, {"b.jpg", 1.0, 1}}), request(2, true)).moments, 1);
}

// Puts more photos between the two burst frames than the grouping compares as neighbours in the
// list, so they can only be joined by being near in capture time.
TEST(Moments, FramesOfOneBurstAreFoundWhereverTheyAreListed)
{
    std::vector<Photo> photos;
    photos.push_back({"burst_a.jpg", 1.0, 1, 5000});
    // Photo keeps bare pointers into these strings, so they have to outlive the photos. Being
    // static, the list is cleared first in case the test is repeated in one process.
    static std::vector<std::string> others;
    others.clear();
    for (int i = 0; i < 3 * moments::neighbours_compared; ++i) {
        others.push_back("other" + std::to_string(i) + ".jpg");
    }
    // A second loop, since growing the vector can move its strings and leave earlier c_str()
    // pointers dangling. Each photo gets its own scene and a time 100 seconds after the last, so
    // none joins another.
    for (int i = 0; i < int(others.size()); ++i) {
        photos.push_back({others[size_t(i)].c_str(), 1.0, 100 + i, 100000 + 100 * i});
    }
    photos.push_back({"burst_b.jpg", 1.0, 1, 5002});
    ScoreTable table = table_of(photos);
    // The same file twice, at both ends of the folder, without a capture time.
    ScoreEntry first(QStringLiteral("copy_1.jpg"), 1.0);
    first.look = look_of(999);
    // Copies the look as well, so the two entries are at distance 0.
    ScoreEntry last = first;
    last.name = QStringLiteral("copy_2.jpg");
    QVector<ScoreEntry> entries = table.entries();
    entries.prepend(first);
    entries.append(last);
    const QVector<int> moment = moments::group_moments(entries);
    // The prepended entry shifts the table by one: burst_a is at index 1, the first of the others
    // at 2, and burst_b last but one.
    EXPECT_EQ(moment[1], moment[entries.size() - 2]) << "the burst, by capture time";
    EXPECT_EQ(moment.first(), moment.last()) << "the same file twice";
    EXPECT_NE(moment[1], moment[2]);
}

// A missing look, or a flat one against a patterned one, gives 2.0, so neither passes for a match.
// Two flat looks are at 0.0, like any look and itself.
TEST(Moments, LookDistanceOfUnknownAndFlatLooks)
{
    const QByteArray flat(256, '\0');
    EXPECT_EQ(moments::look_distance(look_of(1), look_of(1)), 0.0);
    EXPECT_EQ(moments::look_distance(QByteArray(), look_of(1)), 2.0);
    EXPECT_EQ(moments::look_distance(flat, flat), 0.0);
    EXPECT_EQ(moments::look_distance(flat, look_of(1)), 2.0);
    EXPECT_GT(moments::look_distance(look_of(1), look_of(2)), 0.5);
}

} // namespace
