#pragma once
#include <QImage>
#include <QWidget>

// A photograph file shown at a fixed size, scaled to cover it with rounded corners. The file is decoded off
// the UI thread at `decodeWidth` pixels wide (never enlarged), turned upright by its orientation tag; a file that is
// missing or cannot be decoded shows the broken-image icon instead.
class PhotoThumbnailWidget : public QWidget {
    Q_OBJECT
public:
    enum class State { Loading, Shown, Broken };

    PhotoThumbnailWidget(const QString& path, QSize size, int decodeWidth, int radius = 8, QWidget* parent = nullptr);
    State state() const { return state_; }
    const QString& path() const { return path_; }

Q_SIGNALS:
    void stateChanged(PhotoThumbnailWidget::State state);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    int radius_;
    QImage image_;
    State state_ = State::Loading;
};
