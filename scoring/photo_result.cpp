// The edge where a typed result becomes the design's text and score.
#include "scoring/photo_result.h"

#include "scoring/messages.h"

namespace scoring {

QString result_text(const PhotoResult& result)
{
    switch (result.kind) {
    case PhotoResult::Kind::rejected_suffix:
        return rejected_suffix_message(result.name);
    case PhotoResult::Kind::folder_problem:
        return result.detail;
    case PhotoResult::Kind::scored:
    case PhotoResult::Kind::unscored:
        break;
    }
    // The overload called below reads only the problem and its detail, so the score and terms stay
    // unset; Problem::none gives back the bare name.
    Prediction prediction;
    prediction.problem = result.problem;
    prediction.detail = result.detail;
    return result_text(result.name, prediction, !result.told_before);
}

double result_score(const PhotoResult& result)
{
    // The kind decides, not the stored number: a score left in a message-only result is not passed
    // on.
    return result.kind == PhotoResult::Kind::scored ? result.score : -1.0;
}

bool is_model_failure(const PhotoResult& result)
{
    // Counts a non-finite score too, which is_model_problem leaves out.
    return result.kind == PhotoResult::Kind::unscored && is_model_failure(result.problem);
}

} // namespace scoring
