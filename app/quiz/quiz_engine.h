#pragma once
#include "storage/photo.h"
#include "storage/plant.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <optional>

// The kinds of quiz question, in the order the quiz page offers them.
enum class QuizMode { latin, common, traits, pictures };

const QList<QuizMode>& allQuizModes();

// One multiple-choice question: 2 to 4 choices in random order, exactly one of them equal to `answer`.
struct QuizQuestion {
    QString prompt;
    QString answer;
    QStringList choices;
    std::optional<Photo> photo; // pictures questions only
    // How the screen sets the names apart: the Latin name inside the prompt (empty when there is none), and
    // whether the choices are Latin names.
    QString promptLatin;
    bool latinChoices = false;
};

// The most questions one quiz holds.
inline constexpr int MaxQuizQuestions = 20;

// The answer followed by up to three distinct wrong choices taken from `options`, shuffled with `random`.
// Options are trimmed; blanks, the answer itself and repeats are skipped ignoring case (the first spelling met
// wins). Empty when no wrong choice is left, since a question with a single choice teaches nothing.
QStringList choicesFor(const QString& answer, const QStringList& options, QRandomGenerator& random);

// A shuffled quiz of at most 20 questions over the live plants of `plants`, for the selected `modes`.
// `photos` are the candidate photographs (the caller has dropped those of unselected categories and those whose
// file is missing); photographs of categories outside `categories` are skipped as well. Questions exist only
// where the library gives an unambiguous answer and at least one wrong choice. Nothing is read or written; the
// result is empty when the library gives no usable question.
QList<QuizQuestion> buildQuiz(const QStringList& categories, const QList<QuizMode>& modes, const QList<Photo>& photos,
                              const QList<Plant>& plants);
// The same with the caller's generator, so that a seeded run repeats itself.
QList<QuizQuestion> buildQuiz(const QStringList& categories, const QList<QuizMode>& modes, const QList<Photo>& photos,
                              const QList<Plant>& plants, QRandomGenerator& random);
