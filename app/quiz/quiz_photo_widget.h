#pragma once
#include <QImage>
#include <QPixmap>
#include <QWidget>

class QLabel;
template <typename T> class QFutureWatcher;

// The photograph of a picture question: a box of fixed height that shows the image scaled to fit entirely, or a
// placeholder when the file is gone or cannot be decoded. The file is read on a worker thread.
class QuizPhotoWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int BoxHeight = 240;

    enum class State { Loading, Shown, Unavailable };

    explicit QuizPhotoWidget(QWidget* parent = nullptr);
    // Reads `path` in the background; the widget shows nothing until the image or the placeholder is ready.
    void load(const QString& path);
    State state() const { return state_; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    QPixmap scaled_;
    QLabel* unavailableLabel_;
    QFutureWatcher<QImage>* watcher_;
    State state_ = State::Loading;
};
