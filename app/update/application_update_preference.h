#pragma once
#include <QString>
#include <functional>
#include <optional>

// Whether to look for an application update when the home screen starts, kept in the library's
// settings table under "application_update_check_at_startup" as "true" or "false"; absent means true.
// The settings are reached through the storage's setting and putSetting operations, handed in as
// callables so this class does not depend on the storage itself. Their errors pass through unchanged.
class ApplicationUpdatePreference {
public:
    using SettingReader = std::function<std::optional<QString>(const QString& key)>;
    using SettingWriter = std::function<void(const QString& key, const QString& value)>;

    static const QString settingKey;

    ApplicationUpdatePreference(SettingReader setting, SettingWriter putSetting);

    // Throws StateError "Invalid automatic update preference." for any stored value other than
    // "true" or "false"; the stored value is left as it is.
    bool load() const;
    void save(bool checkAtStartup) const;

private:
    SettingReader setting_;
    SettingWriter putSetting_;
};
