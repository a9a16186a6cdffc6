#include "generation/pending_activation.h"

#include "core/errors.h"
#include "core/platform_paths.h"
#include "generation/disposable_atomic_swap.h"
#include "generation/generation_files.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace Generation {

QString pendingActivationName()
{
    return QStringLiteral("X17D_Pending.json");
}

QString completedActivationName()
{
    return QStringLiteral("X17D_Completed.json");
}

} // namespace Generation

using namespace Generation;

bool _x17dIsDisposableRoot(const QString& root)
{
    if (root.isEmpty())
        return false;
    const QString p = normalised(root);
    QString f;
    try {
        f = normalised(R19DisposableAtomicSwap::x21b9FixtureParent(p));
    } catch (const AppError&) {
        return false;
    }
    static const QRegularExpression name(QStringLiteral("^ZQV_X12_[A-Za-z0-9_-]+$"));
    return onLibraryVolume(f) && ::samePath(QFileInfo(p).absolutePath(), f) &&
           name.match(QFileInfo(p).fileName()).hasMatch();
}

void _x17dCheckPending(const QString& root)
{
    if (!_x17dIsDisposableRoot(root))
        return;
    if (!_x17dAbsent(R19DisposableAtomicSwap::applicationTransactionRoot(normalised(root)) + u'/' +
                     pendingActivationName()))
        throw StateError(QStringLiteral("Disposable application activation requires explicit recovery."));
}
