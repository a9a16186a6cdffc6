#include "quiz/study_answer.h"

#include <QStringList>
#include <algorithm>
#include <vector>

namespace {

// Texts longer than this are not aligned letter by letter; no plant name comes near it.
constexpr int MaxComparedLength = 200;

// The comparison form of a name: its letters, folded, with the index each came from.
struct Folded {
    QString text;
    QList<int> origin;
};

bool isQuote(QChar c)
{
    static const QString quotes = QStringLiteral("'\"\u2018\u2019\u201C\u201D\u0060\u00B4");
    return quotes.contains(c);
}

Folded fold(const QString& name)
{
    // Letters grouped into words, each letter remembering where it stood.
    QList<Folded> words;
    Folded word;
    auto endWord = [&] {
        if (!word.text.isEmpty())
            words.append(word);
        word = {};
    };
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isSpace()) {
            endWord();
            continue;
        }
        if (c == QChar(0x00D7) || isQuote(c))
            continue;
        // Base letters only: "ë" compares as "e".
        const QString decomposed = QString(c).normalized(QString::NormalizationForm_D);
        for (QChar part : decomposed) {
            if (part.category() == QChar::Mark_NonSpacing || part.category() == QChar::Mark_Enclosing ||
                part.category() == QChar::Mark_SpacingCombining)
                continue;
            for (QChar lower : QString(part).toCaseFolded()) {
                word.text.append(lower);
                word.origin.append(i);
            }
        }
    }
    endWord();

    Folded out;
    for (const Folded& w : words) {
        // A lone "x" between the genus and the epithet is the typed hybrid sign.
        if (w.text == QStringLiteral("x"))
            continue;
        if (!out.text.isEmpty()) {
            out.text.append(QLatin1Char(' '));
            out.origin.append(-1);
        }
        out.text += w.text;
        out.origin += w.origin;
    }
    return out;
}

// Optimal string alignment distance (adjacent swaps count once), with the differing positions of both texts.
int alignedDistance(const QString& a, const QString& b, QList<int>& marksA, QList<int>& marksB)
{
    const int n = int(a.size()), m = int(b.size());
    std::vector<int> d(size_t((n + 1) * (m + 1)));
    auto at = [&](int i, int j) -> int& { return d[size_t(i * (m + 1) + j)]; };
    for (int i = 0; i <= n; ++i)
        at(i, 0) = i;
    for (int j = 0; j <= m; ++j)
        at(0, j) = j;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int best = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, at(i - 2, j - 2) + 1);
            at(i, j) = best;
        }
    // Walk back along one cheapest path to find the letters that differ.
    int i = n, j = m;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1] && at(i, j) == at(i - 1, j - 1)) {
            --i, --j;
        } else if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1] && at(i, j) == at(i - 2, j - 2) + 1) {
            marksA << i - 2 << i - 1;
            marksB << j - 2 << j - 1;
            i -= 2, j -= 2;
        } else if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + 1) {
            marksA << i - 1;
            marksB << j - 1;
            --i, --j;
        } else if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
            marksA << i - 1;
            --i;
        } else {
            marksB << j - 1;
            --j;
        }
    }
    return at(n, m);
}

QList<int> originsOf(const QList<int>& folded, const Folded& form)
{
    QList<int> out;
    for (int k : folded)
        if (form.origin[k] >= 0 && !out.contains(form.origin[k]))
            out.append(form.origin[k]);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TypedAnswerMatch matchTypedAnswer(const QString& typed, const QString& answer)
{
    TypedAnswerMatch result;
    const Folded t = fold(typed);
    const Folded a = fold(answer);
    if (t.text.isEmpty() || a.text.isEmpty())
        return result;
    if (t.text == a.text) {
        result.verdict = TypedVerdict::correct;
        result.distance = 0;
        return result;
    }
    if (t.text.size() > MaxComparedLength || a.text.size() > MaxComparedLength)
        return result;
    QList<int> marksT, marksA;
    result.distance = alignedDistance(t.text, a.text, marksT, marksA);
    result.typedMarks = originsOf(marksT, t);
    result.answerMarks = originsOf(marksA, a);
    const int letters = int(QString(a.text).remove(QLatin1Char(' ')).size());
    const int allowed = letters >= 8 ? 2 : letters >= 4 ? 1 : 0;
    result.verdict = result.distance <= allowed ? TypedVerdict::nearMiss : TypedVerdict::wrong;
    return result;
}
