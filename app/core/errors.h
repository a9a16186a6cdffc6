#pragma once
#include <QString>
#include <exception>
#include <string>

// Every failure the application reports carries one user-readable sentence ending in a full stop.
// Screens show displayText() behind their flow's prefix.
class AppError : public std::exception {
public:
    explicit AppError(QString sentence);
    ~AppError() override = default;

    const QString& sentence() const noexcept { return sentence_; }
    virtual QString kindName() const = 0;
    virtual QString displayText() const;
    const char* what() const noexcept override;

private:
    QString sentence_;
    std::string utf8_;
};

// An operation that does not fit the current state, or a check that failed.
class StateError : public AppError {
public:
    using AppError::AppError;
    QString kindName() const override { return QStringLiteral("Bad state"); }
};

// Malformed stored or incoming data.
class FormatError : public AppError {
public:
    using AppError::AppError;
    QString kindName() const override { return QStringLiteral("Format error"); }
};

// A value outside its allowed set.
class InvalidArgumentError : public AppError {
public:
    using AppError::AppError;
    InvalidArgumentError(const QString& argumentName, const QString& value, const QString& sentence);
    QString kindName() const override { return QStringLiteral("Invalid argument"); }
};

// Display text for anything caught at a screen boundary, including non-application exceptions.
QString errorDisplayText(const std::exception& error);
