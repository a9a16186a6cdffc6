#pragma once
#include "storage/photo.h"

#include <QFrame>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>

class QHBoxLayout;

// One photograph of the detail page's strip: the image scaled to cover, the category label, the primary
// mark and the credit on one line. Clicking it (or Enter/Space) emits activated.
class DetailPhotoCard : public QFrame {
    Q_OBJECT
public:
    DetailPhotoCard(const Photo& photo, const QString& imagePath, const QString& label, bool primary,
                    QWidget* parent = nullptr);
    const Photo& photo() const { return photo_; }

Q_SIGNALS:
    void activated(const Photo& photo);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Photo photo_;
};

// The horizontal strip of the detail page: for each photo category in category order, one card per
// photograph in display order, or one "(0)" placeholder card labelled for the entry's kind.
class DetailPhotoStripWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int StripHeight = 205;

    explicit DetailPhotoStripWidget(QWidget* parent = nullptr);
    // `ordered` in presentation order; `fileOf` gives a photograph's file in the library's photos folder.
    void setPhotos(const QString& kind, const QList<Photo>& ordered, const QSet<QString>& primaryIds,
                   const std::function<QString(const Photo&)>& fileOf);

Q_SIGNALS:
    void photoActivated(const Photo& photo);

private:
    QHBoxLayout* row_;
};
