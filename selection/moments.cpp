// Grouping photos into moments by look and capture time.
#include "selection/moments.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace moments {

namespace {

constexpr int look_bytes = 256;

// Union-find over entry positions; the smaller position becomes the root, so a moment's
// number follows its first entry.
class Groups
{
public:
    explicit Groups(int count) : parent_(size_t(count)) { std::iota(parent_.begin(), parent_.end(), 0); }

    int root(int i)
    {
        while (parent_[size_t(i)] != i) {
            parent_[size_t(i)] = parent_[size_t(parent_[size_t(i)])];
            i = parent_[size_t(i)];
        }
        return i;
    }

    void join(int a, int b)
    {
        a = root(a);
        b = root(b);
        if (a != b) {
            parent_[size_t(std::max(a, b))] = std::min(a, b);
        }
    }

private:
    std::vector<int> parent_;
};

bool times_agree(const ScoreEntry& a, const ScoreEntry& b)
{
    if (a.capture_time < 0 || b.capture_time < 0) {
        return true;
    }
    return std::llabs(a.capture_time - b.capture_time) <= same_moment_seconds;
}

bool one_moment(const ScoreEntry& a, const ScoreEntry& b)
{
    return times_agree(a, b) && look_distance(a.look, b.look) < same_moment_distance;
}

} // namespace

double look_distance(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != look_bytes || b.size() != look_bytes) {
        return 2.0;
    }
    const auto* x = reinterpret_cast<const signed char*>(a.constData());
    const auto* y = reinterpret_cast<const signed char*>(b.constData());
    int64_t xy = 0;
    int64_t xx = 0;
    int64_t yy = 0;
    for (int i = 0; i < look_bytes; ++i) {
        xy += int64_t(x[i]) * y[i];
        xx += int64_t(x[i]) * x[i];
        yy += int64_t(y[i]) * y[i];
    }
    if (xx == 0 || yy == 0) {
        // A flat picture has no pattern to compare: only another flat one is like it.
        return xx == yy ? 0.0 : 2.0;
    }
    return 1.0 - double(xy) / std::sqrt(double(xx) * double(yy));
}

QVector<int> group_moments(const QVector<ScoreEntry>& entries)
{
    const int count = entries.size();
    Groups groups(count);

    // The same file twice (or a copy of it) has the same look, wherever it stands.
    QHash<QByteArray, int> first_with_look;
    for (int i = 0; i < count; ++i) {
        const QByteArray& look = entries[i].look;
        if (look.size() != look_bytes) {
            continue;
        }
        const auto found = first_with_look.constFind(look);
        if (found != first_with_look.constEnd()) {
            groups.join(found.value(), i);
        } else {
            first_with_look.insert(look, i);
        }
    }
    // Neighbours in the table.
    for (int i = 0; i < count; ++i) {
        for (int j = std::max(0, i - neighbours_compared); j < i; ++j) {
            if (one_moment(entries[j], entries[i])) {
                groups.join(j, i);
            }
        }
    }
    // Neighbours in time, for folders whose names do not follow the order of taking.
    std::vector<int> by_time;
    for (int i = 0; i < count; ++i) {
        if (entries[i].capture_time >= 0 && entries[i].look.size() == look_bytes) {
            by_time.push_back(i);
        }
    }
    std::stable_sort(by_time.begin(), by_time.end(),
                     [&entries](int a, int b) { return entries[a].capture_time < entries[b].capture_time; });
    for (size_t k = 0; k < by_time.size(); ++k) {
        const ScoreEntry& later = entries[by_time[k]];
        for (size_t m = k; m-- > 0;) {
            const ScoreEntry& earlier = entries[by_time[m]];
            if (later.capture_time - earlier.capture_time > same_moment_seconds ||
                k - m > size_t(neighbours_compared)) {
                break;
            }
            if (look_distance(earlier.look, later.look) < same_moment_distance) {
                groups.join(by_time[m], by_time[k]);
            }
        }
    }

    QVector<int> moment(count);
    QHash<int, int> number_of_root;
    for (int i = 0; i < count; ++i) {
        const int root = groups.root(i);
        auto found = number_of_root.constFind(root);
        if (found == number_of_root.constEnd()) {
            found = number_of_root.insert(root, number_of_root.size());
        }
        moment[i] = found.value();
    }
    return moment;
}

} // namespace moments
