#pragma once
#include <QWidget>

class PlantStorage;
class QLabel;
class QLineEdit;
class QPushButton;

// The "AI research" section of the settings: the API key (set, replace, remove; only its state is ever
// shown) and the model name.
class ResearchSettingsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ResearchSettingsWidget(PlantStorage& storage, QWidget* parent = nullptr);

private:
    void refresh();
    void saveModel();

    PlantStorage& storage_;
    QLabel* keeping_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* set_ = nullptr;
    QPushButton* remove_ = nullptr;
    QLineEdit* model_ = nullptr;
};
