#include "quiz/fsrs_scheduler.h"

#include <algorithm>
#include <cmath>

namespace FsrsScheduler {

namespace {

const auto& w = DefaultWeights;

double clampDifficulty(double d)
{
    return std::clamp(d, 1.0, 10.0);
}

double initialDifficulty(int g)
{
    return clampDifficulty(w[4] - std::exp(w[5] * (g - 1)) + 1);
}

double initialStability(int g)
{
    return std::max(w[size_t(g - 1)], 0.1);
}

double nextDifficulty(double d, int g)
{
    // Linear damping: changes shrink as difficulty nears its ceiling, so Again never pins a card at 10 at once.
    const double damped = d - w[6] * (g - 3) * (10 - d) / 9;
    return clampDifficulty(w[7] * initialDifficulty(4) + (1 - w[7]) * damped);
}

double recallStability(double d, double s, double r, int g)
{
    const double hard = g == 2 ? w[15] : 1.0;
    const double easy = g == 4 ? w[16] : 1.0;
    return s * (1 + std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) * (std::exp((1 - r) * w[10]) - 1) * hard * easy);
}

double lapseStability(double d, double s, double r)
{
    const double forgotten = w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) * std::exp((1 - r) * w[14]);
    // A lapse never leaves a card more stable than it was.
    return std::min(std::max(forgotten, 0.01), s);
}

} // namespace

double retrievability(double elapsedDays, double stability)
{
    return std::pow(1 + Factor * std::max(elapsedDays, 0.0) / stability, Decay);
}

int intervalDays(double stability)
{
    const double days = stability / Factor * (std::pow(RequestedRetention, 1 / Decay) - 1);
    return int(std::clamp(std::round(days), 1.0, double(MaximumIntervalDays)));
}

ScheduledReview review(const std::optional<MemoryState>& previous, double elapsedDays, StudyGrade grade)
{
    const int g = std::clamp(int(grade), 1, 4);
    MemoryState next;
    // A stored state from an older or damaged record is read as a new card rather than dividing by zero.
    if (!previous || !(previous->stability > 0) || !std::isfinite(previous->stability) ||
        !std::isfinite(previous->difficulty)) {
        next = {initialStability(g), initialDifficulty(g)};
    } else {
        const double s = previous->stability;
        const double d = clampDifficulty(previous->difficulty);
        const double r = retrievability(elapsedDays, s);
        next.stability = g == 1 ? lapseStability(d, s, r) : recallStability(d, s, r, g);
        next.stability = std::min(next.stability, double(MaximumIntervalDays));
        next.difficulty = nextDifficulty(d, g);
    }
    return {next, intervalDays(next.stability)};
}

} // namespace FsrsScheduler
