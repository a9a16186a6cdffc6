#pragma once
#include "ui/theme.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class PlantStorage;
class Home;
class ResearchBackground;
class QSystemTrayIcon;

// The root application for an opened library: owns the storage for the run, the theme mode and
// accent, and shows the home screen.
class TarnwickApp : public QWidget {
    Q_OBJECT
public:
    explicit TarnwickApp(std::unique_ptr<PlantStorage> storage, QWidget* parent = nullptr);
    ~TarnwickApp() override;

    PlantStorage& storage() const { return *storage_; }
    Home* home() const { return home_; }
    ResearchBackground* researchRunner() const { return runner_.get(); }
    ThemeMode themeMode() const { return mode_; }
    QString accent() const { return accent_; }

    // Applies at once, then stores the mode's name under "theme"; a failed store keeps the change for
    // this run and shows nothing.
    void setTheme(ThemeMode mode);
    // Ignored unless `name` is in the accent table.
    void setAccent(const QString& name);

Q_SIGNALS:
    void appearanceChanged();

protected:
    bool event(QEvent* event) override;

private:
    void _load();
    void apply();
    void buildContent();

    void notify(const QString& title, const QString& text);

    std::unique_ptr<PlantStorage> storage_;
    // Research and audit jobs run here, outliving the home screen; quitting cancels a running job.
    std::unique_ptr<ResearchBackground> runner_;
    QSystemTrayIcon* tray_ = nullptr;
    ThemeMode mode_ = ThemeMode::System;
    QString accent_ = QStringLiteral("Green");
    Home* home_ = nullptr;
};
