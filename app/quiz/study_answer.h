#pragma once
#include <QList>
#include <QString>

// How a typed Latin name compares with the recorded one.
enum class TypedVerdict { correct, nearMiss, wrong };

struct TypedAnswerMatch {
    TypedVerdict verdict = TypedVerdict::wrong;
    int distance = -1; // letters off after the forgiven differences; -1 when not measured
    // Positions (UTF-16 indexes into the texts as given) of the letters that differ, for marking them: in what
    // was typed (letters to remove or change) and in the recorded answer (letters missed or changed).
    QList<int> typedMarks;
    QList<int> answerMarks;
};

// Compares a typed Latin name with the recorded one. Forgiven: letter case, accents and diaereses (botanical
// names may carry them or not), extra spaces, a missing or extra hybrid sign ("×" or a lone "x"), and quotes
// around the cultivar part. One letter off (two in names of eight letters or more) is a near miss; anything
// further is wrong. Nothing typed is wrong.
TypedAnswerMatch matchTypedAnswer(const QString& typed, const QString& answer);
