// Copy outcomes as the copy pass's log lines.
#include "selection/copy_outcome.h"

#include "selection/message_lines.h"

// Turns the value of a copy outcome into its log line, and judges a whole pass from such values;
// an unusable folder has its finished line in detail already, so that text is returned without a
// rank.
QString copy_outcome_line(const CopyOutcome& outcome, const QString& dir, const QString& dst)
{
    switch (outcome.kind) {
    case CopyOutcome::Kind::copied:
        return copied_line(outcome.entry, outcome.rank, dst);
    case CopyOutcome::Kind::already_there:
        return already_there_line(outcome.entry, outcome.rank, dst);
    case CopyOutcome::Kind::source_missing:
        return source_missing_line(outcome.entry, outcome.rank, dir);
    case CopyOutcome::Kind::failed:
        return copy_failed_line(outcome.entry, outcome.rank, dst, outcome.detail);
    case CopyOutcome::Kind::folder_unusable:
        break;
    }
    return outcome.detail;
}

// The count is compared first because a pass that was stopped reports fewer outcomes: two copied
// photos for three picks give false. No outcomes for zero picks give true.
bool every_pick_in_output(const QVector<CopyOutcome>& outcomes, int picks)
{
    if (outcomes.size() != picks) {
        return false;
    }
    for (const CopyOutcome& outcome : outcomes) {
        if (outcome.kind != CopyOutcome::Kind::copied && outcome.kind != CopyOutcome::Kind::already_there) {
            return false;
        }
    }
    return true;
}
