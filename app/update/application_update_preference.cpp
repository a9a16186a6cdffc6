/*
 * Reads and writes one yes-or-no setting through two callables, as the exact texts "true" and
 * "false".
 */
#include "update/application_update_preference.h"

#include "core/errors.h"

#include <utility>

// Frozen: stored libraries carry this settings key.
const QString ApplicationUpdatePreference::settingKey = QStringLiteral("application_update_check_at_startup");

// Either callable may be empty: construction succeeds, and only load or save, when it needs the
// missing one, throws StateError.
ApplicationUpdatePreference::ApplicationUpdatePreference(SettingReader setting, SettingWriter putSetting)
    : setting_(std::move(setting)), putSetting_(std::move(putSetting))
{
}

bool ApplicationUpdatePreference::load() const
{
    if (!setting_)
        throw StateError(QStringLiteral("The automatic update preference cannot be read."));
    const std::optional<QString> stored = setting_(settingKey);
    // A missing value means on, but a stored "True" or "1" matches neither text below and reaches
    // the final throw.
    if (!stored)
        return true;
    if (*stored == QLatin1String("true"))
        return true;
    if (*stored == QLatin1String("false"))
        return false;
    throw StateError(QStringLiteral("Invalid automatic update preference."));
}

void ApplicationUpdatePreference::save(bool checkAtStartup) const
{
    if (!putSetting_)
        throw StateError(QStringLiteral("The automatic update preference cannot be saved."));
    putSetting_(settingKey, checkAtStartup ? QStringLiteral("true") : QStringLiteral("false"));
}
