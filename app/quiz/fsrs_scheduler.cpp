#include "quiz/fsrs_scheduler.h"

#include <algorithm>
#include <cmath>

namespace FsrsScheduler {

namespace {

double clampDifficulty(double d)
{
    return std::clamp(d, 1.0, 10.0);
}

double initialDifficulty(const Weights& w, int g)
{
    return clampDifficulty(w[4] - std::exp(w[5] * (g - 1)) + 1);
}

double initialStability(const Weights& w, int g)
{
    return std::max(w[size_t(g - 1)], 0.1);
}

double nextDifficulty(const Weights& w, double d, int g)
{
    // Linear damping: changes shrink as difficulty nears its ceiling, so Again never pins a card at 10 at once.
    const double damped = d - w[6] * (g - 3) * (10 - d) / 9;
    return clampDifficulty(w[7] * initialDifficulty(w, 4) + (1 - w[7]) * damped);
}

double recallStability(const Weights& w, double d, double s, double r, int g)
{
    const double hard = g == 2 ? w[15] : 1.0;
    const double easy = g == 4 ? w[16] : 1.0;
    return s * (1 + std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) * (std::exp((1 - r) * w[10]) - 1) * hard * easy);
}

double lapseStability(const Weights& w, double d, double s, double r)
{
    const double forgotten = w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) * std::exp((1 - r) * w[14]);
    // A lapse never leaves a card more stable than it was.
    return std::min(std::max(forgotten, 0.01), s);
}

MemoryState nextState(const Weights& w, const std::optional<MemoryState>& previous, double elapsedDays, int g)
{
    // A stored state from an older or damaged record is read as a new card rather than dividing by zero.
    if (!previous || !(previous->stability > 0) || !std::isfinite(previous->stability) ||
        !std::isfinite(previous->difficulty))
        return {initialStability(w, g), initialDifficulty(w, g)};
    const double s = previous->stability;
    const double d = clampDifficulty(previous->difficulty);
    const double r = retrievability(elapsedDays, s);
    const double next = g == 1 ? lapseStability(w, d, s, r) : recallStability(w, d, s, r, g);
    return {std::min(next, double(MaximumIntervalDays)), nextDifficulty(w, d, g)};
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

std::array<ScheduledReview, 4> schedule(const std::optional<MemoryState>& previous, double elapsedDays,
                                        const Weights& w)
{
    std::array<ScheduledReview, 4> out;
    int below = 0; // the interval of the grade below; Again's is at least one day
    for (int g = 1; g <= 4; ++g) {
        ScheduledReview& r = out[size_t(g - 1)];
        r.state = nextState(w, previous, elapsedDays, g);
        r.intervalDays = std::min(std::max(intervalDays(r.state.stability), below + 1), MaximumIntervalDays);
        below = r.intervalDays;
    }
    return out;
}

ScheduledReview review(const std::optional<MemoryState>& previous, double elapsedDays, StudyGrade grade,
                       const Weights& w)
{
    return schedule(previous, elapsedDays, w)[size_t(std::clamp(int(grade), 1, 4) - 1)];
}

} // namespace FsrsScheduler
