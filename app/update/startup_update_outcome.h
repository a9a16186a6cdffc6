#pragma once

// What the startup update check did.
enum class StartupUpdateOutcome {
    checked,      // the coordinator ran its check
    disabled,     // the user turned the startup check off
    offline,      // the home screen cannot check now (not shown, or no usable account)
    unconfigured, // no update coordinator could be had
    failed,       // the preference could not be read, or the check failed
    disposed      // the session was disposed before or during the check
};
