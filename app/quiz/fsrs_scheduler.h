#pragma once
#include <QtGlobal>
#include <array>
#include <optional>

// How the student rated an answer; the numbers are the keys that give them and are stored in the review log.
enum class StudyGrade { again = 1, hard = 2, good = 3, easy = 4 };

// The memory state of one reviewed card: stability in days (the interval at which recall falls to 90 %) and
// difficulty between 1 and 10.
struct MemoryState {
    double stability = 0;
    double difficulty = 0;
    bool operator==(const MemoryState& other) const = default;
};

// The outcome of one review: the new memory state and the whole days until the card is due again.
struct ScheduledReview {
    MemoryState state;
    int intervalDays = 1;
};

// FSRS-5 (the Free Spaced Repetition Scheduler, fifth version of its memory model) with its published default
// parameter vector and a requested retention of 0.9, in its long-term form: every review counts whole days
// since the previous one, and a forgotten card starts over at a stability no higher than it had. Short learning
// steps inside a day are left to the session, which shows a card graded Again once more before it ends.
//
// Formulas (G is the grade 1..4, t the elapsed days, w the vector below):
//   initial stability      S0(G) = max(w[G-1], 0.1)
//   initial difficulty     D0(G) = w4 - e^(w5·(G-1)) + 1, clamped to 1..10
//   retrievability         R(t,S) = (1 + FACTOR·t/S)^DECAY, DECAY = -0.5, FACTOR = 0.9^(1/DECAY) - 1 = 19/81
//   interval               I = S/FACTOR·(0.9^(1/DECAY) - 1), rounded, 1..36500 days
//   after a recall         S' = S·(1 + e^w8·(11-D)·S^(-w9)·(e^(w10·(1-R)) - 1)·(w15 if Hard)·(w16 if Easy))
//   after a lapse          S' = min(S, w11·D^(-w12)·((S+1)^w13 - 1)·e^(w14·(1-R)))
//   difficulty             D' = D - w6·(G-3)·(10-D)/9, then D'' = w7·D0(4) + (1-w7)·D', clamped to 1..10
// The four intervals offered for one review are kept in order, each grade at least a day after the one below it
// (Hard > Again, Good > Hard, Easy > Good) and none past the maximum, so a better grade never brings a card back
// sooner; the interval of a grade therefore depends on the other three, and is never fuzzed.
namespace FsrsScheduler {

// A parameter vector w0..w18 (w17 and w18 belong to the same-day form, unused here).
using Weights = std::array<double, 19>;

// The published FSRS-5 defaults.
inline constexpr Weights DefaultWeights = {0.40255, 1.18385, 3.173,  15.69105, 7.1949, 0.5345, 1.4604,
                                           0.0046,  1.54575, 0.1192, 1.01925,  1.9395, 0.11,   0.29605,
                                           2.2698,  0.2315,  2.9898, 0.51655,  0.6621};
inline constexpr double Decay = -0.5;
inline constexpr double Factor = 19.0 / 81.0;
inline constexpr double RequestedRetention = 0.9;
inline constexpr int MaximumIntervalDays = 36500;

double retrievability(double elapsedDays, double stability);
// Whole days until recall is expected to fall to the requested retention, before the four grades are ordered.
int intervalDays(double stability);
// The outcomes of the four grades for one review, Again first; `previous` is empty for a card seen for the first
// time. A stored state that is not a valid memory (stability not above zero, or not finite) counts as new.
std::array<ScheduledReview, 4> schedule(const std::optional<MemoryState>& previous, double elapsedDays,
                                        const Weights& w = DefaultWeights);
// The next state after grading a card: the outcome of `grade` among the four of schedule().
ScheduledReview review(const std::optional<MemoryState>& previous, double elapsedDays, StudyGrade grade,
                       const Weights& w = DefaultWeights);

} // namespace FsrsScheduler
