#pragma once
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The window-modal dialogs of Instructor Mode. Inputs hide what is typed; nothing in them hints at the
// password. They are opened without a nested event loop and answer through a callback, which is not
// called once `context` is gone.
class InstructorPasswordDialog : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Unlock, Change };

    InstructorPasswordDialog(Mode mode, QWidget* parent, const QString& intro = QString());

    // "Instructor Mode": one input "Enter instructor password", "Cancel" and "Unlock". Unlock or Enter
    // gives the typed text; Cancel, Escape or closing gives nothing.
    static void askPassword(QWidget* context, std::function<void(std::optional<QString>)> done);
    // "Change instructor password": the new password typed twice. "Change password" gives it once both
    // inputs match and are not empty (the dialog says what is wrong otherwise); Cancel gives nothing.
    // `intro`, when given, is shown above the inputs and says why the dialog asks.
    static void askNewPassword(QWidget* context, std::function<void(std::optional<QString>)> done,
                               const QString& intro = QString());

private:
    static void openWith(Mode mode, QWidget* context, std::function<void(std::optional<QString>)> done,
                         const QString& intro);
    void tryAccept();

    Mode mode_;
    QLineEdit* first_ = nullptr;
    QLineEdit* second_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* accept_ = nullptr;
};
