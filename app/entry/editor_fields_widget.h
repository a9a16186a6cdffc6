#pragma once
#include <QHash>
#include <QMap>
#include <QWidget>
#include <optional>

class PlantEditorState;
class QLabel;
class QLineEdit;
class GrowingTextEditWidget;

// The editor's text inputs: the catalogue fields in the six plant sections, or for diseases, insects and
// weeds the two name fields and the kind-specific field list. Inputs start from the working copy and are
// copied back only when saving or auto-filling.
class EditorFieldsWidget : public QWidget {
    Q_OBJECT
public:
    explicit EditorFieldsWidget(PlantEditorState& state, QWidget* parent = nullptr);

    // The catalogue inputs by field number (every text row for plants; 2 and 4 for the other kinds).
    QMap<int, QString> catalogueTexts() const;
    // The kind-specific inputs by field key.
    QMap<QString, QString> kindTexts() const;
    QString nameText() const;
    // Shows `message` under the name input, or hides it.
    void setNameError(const std::optional<QString>& message);
    // Gives the name input the keyboard focus and makes its section visible.
    void focusName();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearNameErrorWhenValid();
    void buildPlant();
    void buildOther();
    QLabel* inputLabel(const QString& text);
    // A label over its input, with the name's error message under it when given.
    QWidget* fieldBlock(QLabel* label, QWidget* input, QWidget* error = nullptr);

    PlantEditorState& state_;
    QHash<int, GrowingTextEditWidget*> catalogue_;
    QLineEdit* nameEdit_ = nullptr;
    QLineEdit* commonEdit_ = nullptr;
    QHash<QString, GrowingTextEditWidget*> kindFields_;
    QLabel* nameError_ = nullptr;
};
