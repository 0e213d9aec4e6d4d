// Telling the moments of a shoot apart: frames of one burst are one moment, different photos
// are different moments.
//
// Two photos are one moment when their looks (scoring's moment_look: 16 x 16 cells of
// normalised luminance, 256 signed bytes) are near-identical and, where both carry a capture
// time, they were taken within a few seconds of each other. Moments chain: a frame like the
// one before it joins that frame's moment, so a slow burst stays one moment.
//
// Only photos near each other are compared: those a bounded number of places apart in the
// table (a shoot lists its frames in the order they were taken) and, by capture time, those
// taken close together; identical looks (the same file twice) are always one moment wherever
// they stand. So grouping a folder costs time in proportion to its size.
#pragma once

#include "selection/score_table.h"

#include <QByteArray>
#include <QVector>

namespace moments {

// Distance of two looks: 0 for the same picture, growing as they differ (1 - their
// correlation, 0 .. 2). An unknown look (empty, or of another size) is unlike everything: 2.
double look_distance(const QByteArray& a, const QByteArray& b);

// Looks closer than this are near-identical (measured on bursts made from real photos and on
// unrelated photos; see README).
constexpr double same_moment_distance = 0.2;
// Frames of one moment taken further apart than this are different moments.
constexpr qint64 same_moment_seconds = 5;
// How many places apart in the table two photos may be and still be compared by look.
constexpr int neighbours_compared = 64;

// The moment of each entry, in table order: numbers from 0 in order of each moment's first
// entry. Entries without a look are moments of their own (unless the same file twice).
QVector<int> group_moments(const QVector<ScoreEntry>& entries);

} // namespace moments
